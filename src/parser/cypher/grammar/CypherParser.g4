// Syntax of the Cypher dialect. Rule order fixes the rule indexes the
// generated code exposes; alternative order settles ambiguities (the first
// alternative that can match wins), so neither may be changed casually.
parser grammar CypherParser;

options { tokenVocab = CypherLexer; }

// Statements

cypher
    : statement SEMI? EOF
    ;

statement
    : K_EXPLAIN (query | administrationStatement)  # ExplainStatement
    | K_PROFILE (query | administrationStatement)  # ProfileStatement
    | query                                        # RegularStatement
    | administrationStatement                      # AdminStatement
    ;

administrationStatement
    : showIndexesStatement
    | dropIndexStatement
    | createIndexStatement
    | createConstraintStatement
    | dropConstraintStatement
    | showConstraintsStatement
    | transactionStatement
    ;

transactionStatement
    : K_BEGIN K_TRANSACTION?     # TxnBegin
    | K_COMMIT K_TRANSACTION?    # TxnCommit
    | K_ROLLBACK K_TRANSACTION?  # TxnRollback
    ;

showIndexesStatement
    : K_SHOW K_INDEX
    ;

dropIndexStatement
    : K_DROP K_INDEX symbolicName                                  # DropIndexByName
    | K_DROP K_INDEX K_ON nodeLabel LPAREN propertyKeyName RPAREN  # DropIndexByLabel
    ;

createIndexStatement
    : K_CREATE K_INDEX symbolicName? K_FOR nodePattern
      K_ON LPAREN propertyExpression (COMMA propertyExpression)* RPAREN        # CreateIndexByPattern
    | K_CREATE K_INDEX symbolicName? K_ON nodeLabel LPAREN propertyKeyName RPAREN  # CreateIndexByLabel
    | K_CREATE K_VECTOR K_INDEX symbolicName? K_ON nodeLabel
      LPAREN propertyKeyName RPAREN (K_OPTIONS mapLiteral)?                    # CreateVectorIndex
    ;

createConstraintStatement
    : K_CREATE K_CONSTRAINT symbolicName K_FOR constraintNodePattern K_REQUIRE constraintBody  # CreateNodeConstraint
    | K_CREATE K_CONSTRAINT symbolicName K_FOR constraintEdgePattern K_REQUIRE constraintBody  # CreateEdgeConstraint
    ;

constraintNodePattern
    : LPAREN variable COLON labelName RPAREN
    ;

constraintEdgePattern
    : LPAREN RPAREN MINUS LBRACK variable COLON labelName RBRACK MINUS LPAREN RPAREN
    ;

constraintBody
    : propertyExpression K_IS K_UNIQUE                                          # UniqueConstraintBody
    | propertyExpression K_IS K_NOT K_NULL                                      # NotNullConstraintBody
    | propertyExpression K_IS COLON COLON constraintTypeName                    # PropertyTypeConstraintBody
    | LPAREN propertyExpression (COMMA propertyExpression)* RPAREN K_IS K_NODE K_KEY  # NodeKeyConstraintBody
    ;

constraintTypeName
    : K_BOOLEAN | K_INTEGER | K_FLOAT | K_STRING | K_LIST | K_MAP
    ;

dropConstraintStatement
    : K_DROP K_CONSTRAINT symbolicName              # DropConstraintByName
    | K_DROP K_CONSTRAINT symbolicName K_IF K_EXISTS  # DropConstraintIfExists
    ;

showConstraintsStatement
    : K_SHOW K_CONSTRAINT
    ;

// Queries

query
    : regularQuery
    | standaloneCallStatement
    ;

regularQuery
    : singleQuery (K_UNION K_ALL? singleQuery)*
    ;

// Together: readingClause* (withClause+ readingClause*)? (returnStatement | updatingClause+ returnStatement?)
singleQuery
    : withClause+ readingClause* returnStatement
    | withClause+ readingClause* updatingClause+ returnStatement?
    | readingClause* withClause+ readingClause* returnStatement
    | readingClause* withClause+ readingClause* updatingClause+ returnStatement?
    | readingClause* returnStatement
    | readingClause* updatingClause+ returnStatement?
    ;

readingClause
    : matchStatement
    | unwindStatement
    | callSubquery
    | inQueryCallStatement
    | loadCsvStatement
    ;

updatingClause
    : createStatement
    | mergeStatement
    | deleteStatement
    | setStatement
    | removeStatement
    | foreachStatement
    ;

// Clauses

withClause
    : K_WITH projectionBody (K_WHERE where)?
    ;

matchStatement
    : K_OPTIONAL? K_MATCH pattern (K_WHERE where)?
    ;

unwindStatement
    : K_UNWIND expression K_AS variable
    ;

inQueryCallStatement
    : K_CALL explicitProcedureInvocation (K_YIELD yieldItems)?
    ;

createStatement
    : K_CREATE pattern
    ;

mergeStatement
    : K_MERGE patternPart (K_ON (K_CREATE | K_MATCH) setStatement)*
    ;

setStatement
    : K_SET setItem (COMMA setItem)*
    ;

setItem
    : propertyExpression EQ expression
    | variable EQ expression
    | variable PLUS EQ expression
    | variable nodeLabels
    ;

deleteStatement
    : K_DETACH? K_DELETE expression (COMMA expression)*
    ;

removeStatement
    : K_REMOVE removeItem (COMMA removeItem)*
    ;

removeItem
    : variable nodeLabels
    | propertyExpression
    ;

foreachStatement
    : K_FOREACH LPAREN variable K_IN expression PIPE updatingClause+ RPAREN
    ;

callSubquery
    : K_CALL LBRACE singleQuery RBRACE inTransactionsClause?
    ;

inTransactionsClause
    : K_IN K_TRANSACTIONS (K_OF expression K_ROWS)?
    ;

loadCsvStatement
    : K_LOAD K_CSV (K_WITH K_HEADERS)? K_FROM expression K_AS variable (K_FIELDTERMINATOR StringLiteral)?
    ;

returnStatement
    : K_RETURN projectionBody
    ;

standaloneCallStatement
    : K_CALL (explicitProcedureInvocation | implicitProcedureInvocation) (K_YIELD (MULTIPLY | yieldItems))?
    ;

yieldItems
    : yieldItem (COMMA yieldItem)* (K_WHERE where)?
    ;

yieldItem
    : (procedureResultField K_AS)? variable
    ;

// Projections

projectionBody
    : K_DISTINCT? projectionItems orderStatement? skipStatement? limitStatement?
    ;

projectionItems
    : MULTIPLY
    | projectionItem (COMMA projectionItem)*
    ;

projectionItem
    : expression (K_AS variable)?
    ;

orderStatement
    : K_ORDER K_BY sortItem (COMMA sortItem)*
    ;

skipStatement
    : K_SKIP expression
    ;

limitStatement
    : K_LIMIT expression
    ;

sortItem
    : expression (K_ASCENDING | K_ASC | K_DESCENDING | K_DESC)?
    ;

where
    : expression
    ;

// Patterns

pattern
    : patternPart (COMMA patternPart)*
    ;

patternPart
    : (variable EQ)? patternElement
    ;

patternElement
    : nodePattern patternElementChain*
    | LPAREN patternElement RPAREN
    ;

patternElementChain
    : relationshipPattern nodePattern
    ;

nodePattern
    : LPAREN variable? nodeLabels? properties? RPAREN
    ;

// Arrow heads are the separate LT and GT tokens around the dashes.
relationshipPattern
    : LT? MINUS relationshipDetail? MINUS GT?
    | MINUS relationshipDetail? MINUS
    ;

relationshipDetail
    : LBRACK variable? relationshipTypes? rangeLiteral? properties? RBRACK
    ;

properties
    : mapLiteral
    | parameter
    ;

nodeLabels
    : nodeLabel+
    ;

nodeLabel
    : COLON labelName
    ;

relationshipTypes
    : COLON relTypeName (PIPE COLON? relTypeName)*
    ;

rangeLiteral
    : MULTIPLY integerLiteral? (RANGE integerLiteral?)?
    ;

// Expressions, loosest level first
// Each binary level yields a flat operand list; the front end groups it.

expression
    : orExpression
    ;

orExpression
    : xorExpression (K_OR xorExpression)*
    ;

xorExpression
    : andExpression (K_XOR andExpression)*
    ;

andExpression
    : notExpression (K_AND notExpression)*
    ;

notExpression
    : K_NOT? comparisonExpression
    ;

comparisonExpression
    : arithmeticExpression K_BETWEEN arithmeticExpression K_AND arithmeticExpression
    | arithmeticExpression
      ( ( EQ | NEQ | LT | GT | LTE | GTE | REGEX_MATCH | K_IN
        | K_STARTS K_WITH | K_ENDS K_WITH | K_CONTAINS
        ) arithmeticExpression
      )*
      (K_IS K_NOT? K_NULL)?
    ;

arithmeticExpression
    : powerExpression ((PLUS | MINUS | MULTIPLY | DIVIDE | MODULO) powerExpression)*
    ;

powerExpression
    : unaryExpression (POWER unaryExpression)*
    ;

unaryExpression
    : (PLUS | MINUS)? atom accessor*
    ;

accessor
    : DOT propertyKeyName
    | LBRACK expression? (RANGE expression?)? RBRACK
    ;

atom
    : literal
    | parameter
    | K_COUNT LPAREN MULTIPLY RPAREN
    | quantifierExpression
    | reduceExpression
    | existsExpression
    | shortestPathExpression
    | mapProjection
    | functionInvocation
    | caseExpression
    | variable
    | LPAREN expression RPAREN
    | listLiteral
    | listComprehension
    | patternComprehension
    ;

quantifierExpression
    : (K_ANY | K_NONE | K_SINGLE | K_ALL) LPAREN variable K_IN expression K_WHERE expression RPAREN
    ;

existsExpression
    : K_EXISTS LPAREN patternElement (K_WHERE expression)? RPAREN
    ;

caseExpression
    : K_CASE expression? (K_WHEN expression K_THEN expression)+ (K_ELSE expression)? K_END
    ;

// Only where a property is a target or a key (SET, REMOVE, schema statements).
propertyExpression
    : atom (DOT propertyKeyName)+
    ;

functionInvocation
    : functionName LPAREN K_DISTINCT? (expression (COMMA expression)*)? RPAREN
    ;

explicitProcedureInvocation
    : procedureName LPAREN (expression (COMMA expression)*)? RPAREN
    ;

implicitProcedureInvocation
    : procedureName
    ;

// Names

variable
    : symbolicName
    ;

labelName
    : schemaName
    ;

relTypeName
    : schemaName
    ;

propertyKeyName
    : schemaName
    ;

procedureName
    : namespace symbolicName
    ;

procedureResultField
    : symbolicName
    ;

functionName
    : namespace symbolicName
    ;

namespace
    : (symbolicName DOT)*
    ;

// The first alternative already covers every keyword listed after it.
schemaName
    : symbolicName
    | K_INDEX
    | K_ON
    | K_MATCH
    | K_CREATE
    | K_WHERE
    | K_RETURN
    | K_BEGIN
    | K_COMMIT
    | K_ROLLBACK
    | K_TRANSACTION
    | K_KEY
    | K_NODE
    | K_CONSTRAINT
    | K_BOOLEAN
    | K_INTEGER
    | K_FLOAT
    | K_STRING
    | K_LIST
    | K_MAP
    | K_FOREACH
    | K_LOAD
    | K_CSV
    | K_HEADERS
    | K_FROM
    | K_FIELDTERMINATOR
    | K_TRANSACTIONS
    | K_ROWS
    | K_SHORTESTPATH
    | K_ALLSHORTESTPATHS
    ;

// Every keyword is also a name.
symbolicName
    : K_CALL | K_YIELD | K_CREATE | K_DELETE | K_DETACH | K_EXISTS | K_LIMIT | K_MATCH | K_MERGE |
      K_OPTIONAL | K_ORDER | K_BY | K_SKIP | K_ASCENDING | K_ASC | K_DESCENDING | K_DESC |
      K_REMOVE | K_RETURN | K_SET | K_WHERE | K_WITH | K_UNION | K_UNWIND | K_AND | K_AS |
      K_CONTAINS | K_DISTINCT | K_ENDS | K_IN | K_IS | K_NOT | K_OR | K_STARTS | K_XOR |
      K_BETWEEN | K_FALSE | K_TRUE | K_NULL | K_CASE | K_WHEN | K_THEN | K_ELSE | K_END | K_COUNT |
      K_FILTER | K_EXTRACT | K_ANY | K_NONE | K_SINGLE | K_ALL | K_REDUCE | K_SHORTESTPATH |
      K_ALLSHORTESTPATHS | K_INDEX | K_ON | K_SHOW | K_DROP | K_IF | K_FOR | K_CONSTRAINT | K_DO |
      K_REQUIRE | K_UNIQUE | K_MANDATORY | K_SCALAR | K_OF | K_ADD | K_BEGIN | K_COMMIT |
      K_ROLLBACK | K_TRANSACTION | K_KEY | K_NODE | K_BOOLEAN | K_INTEGER | K_FLOAT | K_STRING |
      K_LIST | K_MAP | K_VECTOR | K_OPTIONS | K_FOREACH | K_LOAD | K_CSV | K_HEADERS | K_FROM |
      K_FIELDTERMINATOR | K_TRANSACTIONS | K_ROWS | K_EXPLAIN | K_PROFILE | ID
    ;

// Literals and special expressions

literal
    : booleanLiteral
    | K_NULL
    | numberLiteral
    | StringLiteral
    | mapLiteral
    ;

booleanLiteral
    : K_FALSE | K_TRUE
    ;

numberLiteral
    : DoubleLiteral
    | integerLiteral
    ;

integerLiteral
    : HexInteger | OctalInteger | DecimalInteger
    ;

mapLiteral
    : LBRACE (propertyKeyName COLON expression (COMMA propertyKeyName COLON expression)*)? RBRACE
    ;

listLiteral
    : LBRACK (expression (COMMA expression)*)? RBRACK
    ;

parameter
    : DOLLAR (symbolicName | DecimalInteger)
    ;

listComprehension
    : LBRACK variable K_IN expression
      (K_WHERE whereExpression=expression)?
      (PIPE projectionExpression=expression)?
      RBRACK
    ;

reduceExpression
    : K_REDUCE LPAREN variable EQ expression COMMA variable K_IN expression PIPE expression RPAREN
    ;

shortestPathExpression
    : (K_SHORTESTPATH | K_ALLSHORTESTPATHS) LPAREN patternElement RPAREN
    ;

mapProjection
    : variable LBRACE mapProjectionElement (COMMA mapProjectionElement)* RBRACE
    ;

mapProjectionElement
    : DOT MULTIPLY
    | propertyKeyName COLON expression
    | DOT propertyKeyName
    ;

patternComprehension
    : LBRACK patternElement (K_WHERE expression)? PIPE expression RBRACK
    ;
