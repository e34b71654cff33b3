// A small lexer whose table exercises what the Cypher lexer does not:
// code points above U+FFFF (atom, range and negated set), every lexer
// command, a second mode and a custom channel.
lexer grammar MiniLexer;

channels { COMMENTS }

NUM    : [0-9]+ ;
PLUS   : '+' ;
STAR   : '*' ;
LP     : '(' ;
RP     : ')' ;
SEMI   : ';' ;
ROCKET : '\u{1F680}' ;
FACES  : [\u{1F600}-\u{1F64F}]+ ;
WORD   : ~[ \t\r\n0-9+*();#!@\u{1F600}-\u{1F680}]+ ;
ALIAS  : '@' -> type(WORD) ;
BANG   : '!' -> skip ;
WS     : [ \t\r\n]+ -> channel(HIDDEN) ;
OPEN   : '#' -> pushMode(IN_COMMENT), more ;

mode IN_COMMENT;
CLOSE  : '#' -> popMode, channel(COMMENTS) ;
TEXT   : . -> more ;
