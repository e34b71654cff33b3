// Tokens of the Cypher dialect. Keywords match in any letter case (the
// caseInsensitive option), yet keep their upper-case literal names, which
// syntax errors show. Token types follow the rule order below: do not reorder.
lexer grammar CypherLexer;

options { caseInsensitive = true; }

// Keywords, types 1-92. Every keyword is also accepted as a name by the parser.
K_CALL               : 'CALL' ;
K_YIELD              : 'YIELD' ;
K_CREATE             : 'CREATE' ;
K_DELETE             : 'DELETE' ;
K_DETACH             : 'DETACH' ;
K_EXISTS             : 'EXISTS' ;
K_LIMIT              : 'LIMIT' ;
K_MATCH              : 'MATCH' ;
K_MERGE              : 'MERGE' ;
K_OPTIONAL           : 'OPTIONAL' ;
K_ORDER              : 'ORDER' ;
K_BY                 : 'BY' ;
K_SKIP               : 'SKIP' ;
K_ASCENDING          : 'ASCENDING' ;
K_ASC                : 'ASC' ;
K_DESCENDING         : 'DESCENDING' ;
K_DESC               : 'DESC' ;
K_REMOVE             : 'REMOVE' ;
K_RETURN             : 'RETURN' ;
K_SET                : 'SET' ;
K_WHERE              : 'WHERE' ;
K_WITH               : 'WITH' ;
K_UNION              : 'UNION' ;
K_UNWIND             : 'UNWIND' ;
K_AND                : 'AND' ;
K_AS                 : 'AS' ;
K_CONTAINS           : 'CONTAINS' ;
K_DISTINCT           : 'DISTINCT' ;
K_ENDS               : 'ENDS' ;
K_IN                 : 'IN' ;
K_IS                 : 'IS' ;
K_NOT                : 'NOT' ;
K_OR                 : 'OR' ;
K_STARTS             : 'STARTS' ;
K_XOR                : 'XOR' ;
K_BETWEEN            : 'BETWEEN' ;
K_FALSE              : 'FALSE' ;
K_TRUE               : 'TRUE' ;
K_NULL               : 'NULL' ;
K_CASE               : 'CASE' ;
K_WHEN               : 'WHEN' ;
K_THEN               : 'THEN' ;
K_ELSE               : 'ELSE' ;
K_END                : 'END' ;
K_COUNT              : 'COUNT' ;
K_FILTER             : 'FILTER' ;
K_EXTRACT            : 'EXTRACT' ;
K_ANY                : 'ANY' ;
K_NONE               : 'NONE' ;
K_SINGLE             : 'SINGLE' ;
K_ALL                : 'ALL' ;
K_REDUCE             : 'REDUCE' ;
K_SHORTESTPATH       : 'SHORTESTPATH' ;
K_ALLSHORTESTPATHS   : 'ALLSHORTESTPATHS' ;
K_INDEX              : 'INDEX' | 'INDEXES' ;
K_ON                 : 'ON' ;
K_SHOW               : 'SHOW' ;
K_DROP               : 'DROP' ;
K_IF                 : 'IF' ;
K_FOR                : 'FOR' ;
K_CONSTRAINT         : 'CONSTRAINT' ;
K_DO                 : 'DO' ;
K_REQUIRE            : 'REQUIRE' ;
K_UNIQUE             : 'UNIQUE' ;
K_MANDATORY          : 'MANDATORY' ;
K_SCALAR             : 'SCALAR' ;
K_OF                 : 'OF' ;
K_ADD                : 'ADD' ;
K_BEGIN              : 'BEGIN' ;
K_COMMIT             : 'COMMIT' ;
K_ROLLBACK           : 'ROLLBACK' ;
K_TRANSACTION        : 'TRANSACTION' ;
K_KEY                : 'KEY' ;
K_NODE               : 'NODE' ;
K_BOOLEAN            : 'BOOLEAN' ;
K_INTEGER            : 'INTEGER' ;
K_FLOAT              : 'FLOAT' ;
K_STRING             : 'STRING' ;
K_LIST               : 'LIST' ;
K_MAP                : 'MAP' ;
K_VECTOR             : 'VECTOR' ;
K_OPTIONS            : 'OPTIONS' ;
K_FOREACH            : 'FOREACH' ;
K_LOAD               : 'LOAD' ;
K_CSV                : 'CSV' ;
K_HEADERS            : 'HEADERS' ;
K_FROM               : 'FROM' ;
K_FIELDTERMINATOR    : 'FIELDTERMINATOR' ;
K_TRANSACTIONS       : 'TRANSACTIONS' ;
K_ROWS               : 'ROWS' ;
K_EXPLAIN            : 'EXPLAIN' ;
K_PROFILE            : 'PROFILE' ;

// Operators and punctuation, types 93-118.
REGEX_MATCH          : '=~' ;
EQ                   : '=' ;
NEQ                  : '<>' ;
LT                   : '<' ;
GT                   : '>' ;
LTE                  : '<=' ;
GTE                  : '>=' ;
PLUS                 : '+' ;
MINUS                : '-' ;
MULTIPLY             : '*' ;
DIVIDE               : '/' ;
MODULO               : '%' ;
POWER                : '^' ;
LPAREN               : '(' ;
RPAREN               : ')' ;
LBRACE               : '{' ;
RBRACE               : '}' ;
LBRACK               : '[' ;
RBRACK               : ']' ;
COMMA                : ',' ;
DOT                  : '.' ;
COLON                : ':' ;
PIPE                 : '|' ;
DOLLAR               : '$' ;
RANGE                : '..' ;
SEMI                 : ';' ;

// Literals and names, types 119-124. Numbers carry no sign; token text is kept
// verbatim (quotes, escapes, back-quotes, prefixes) for the front end to read.
HexInteger           : '0' 'X' [0-9A-F]+ ;
OctalInteger         : '0' 'O' [0-7]+ ;
DecimalInteger       : [0-9]+ ;
DoubleLiteral        : ( [0-9]+ '.' [0-9]+ | '.' [0-9]+ | [0-9]+ ) ( 'E' [+-]? [0-9]+ )? ;
ID                   : [A-Z_] [A-Z0-9_]*
                     | '`' ~'`'* '`'
                     ;
StringLiteral        : '"' ( EscapeSequence | ~["\\\r\n] )* '"'
                     | '\'' ( EscapeSequence | ~['\\\r\n] )* '\''
                     ;

fragment EscapeSequence
                     : '\\' ( ["'\\BFNRT] | 'U' [0-9A-F] [0-9A-F] [0-9A-F] [0-9A-F] ) ;

// Skipped text, types 125-127.
WS                   : [ \t\n\r\f]+ -> skip ;
COMMENT              : '/*' .*? '*/' -> skip ;
LINE_COMMENT         : '//' ~[\r\n]* -> skip ;
