// Left recursion gives precedence predicates; (SEMI | EOF) a set holding EOF.
parser grammar MiniParser;

options { tokenVocab = MiniLexer; }

start : expr (SEMI | EOF) ;

expr  : expr STAR expr
      | expr PLUS expr
      | LP expr RP
      | NUM
      | ROCKET
      | FACES
      | WORD
      ;
