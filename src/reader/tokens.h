// tokens.h: the token numbers that the lexer hands to the parser.
#pragma once

// Tokens.  0 ends the token stream, 256 is the parser's error token; any
// other character the lexer does not know comes back as its own code, which
// no rule of the grammar accepts.
enum Token : int {
    ANDSY = 257, ASSIGNSY, BY, DESCRSY, DO, ELIF, ELLIPSIS, ELSE, END, FI, FORSY,
    FROM, GLOBALSY, IFSY, INSY, LOCALSY, NATURAL, NOTSY, OD, OPTIONSY, ORSY,
    POWERSY, PROCSY, PRODUCTSY, QUIT, RELOP, SYMBOL, TEXTSY, SUMSY, THEN, TO, WHILE,
    MODULESY, EXTERNALSY, COLONSY, COMMASY, DIVIDESY, DOTSY, EQSY, EOFSY, EXCLSY,
    GREATSY, LESSTSY, LBRACESY, LBRACKSY, LPARSY, MINUSSY, OPERSY, PLUSSY, POWSY,
    PRODSY, RBRACESY, RBRACKSY, RPARSY, SEMICSY, VERTBARSY
};
static_assert(NATURAL == 273 && SUMSY == 285 && MODULESY == 289 && EOFSY == 296 &&
              VERTBARSY == 312);
constexpr int YYERRCODE = 256;

// The look-ahead character after a number scan consumed the first dot of "..".
constexpr int FAKEELLIPSIS = 1331;

// The value of RELOP: the header template of the relation (LESSEQ for "<=",
// INEQUAT for "<>"), and for ">=" the LESSEQ template negated, which tells
// the parser to swap the operands.
constexpr INT RELOP_GE = -I(LESSEQ);

int yylex();  // the next token, yylval set
