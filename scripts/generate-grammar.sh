#!/usr/bin/env bash
# Regenerates the Cypher lexer, parser and visitors from the grammar files in
# src/parser/cypher/grammar/ with the pinned antlr-ng (package.json), adapts
# them to the ANTLR 4.9 runtime (scripts/adapt-grammar.js) and replaces the
# committed sources. Run it after changing a .g4 file and commit the result;
# the build only compiles the committed sources and never runs this.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
grammar_dir=src/parser/cypher/grammar

npm ci --no-audit --no-fund --silent

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$grammar_dir/CypherLexer.g4" "$grammar_dir/CypherParser.g4" "$work/"

# Both grammars in one run: the lexer's token file feeds the parser's
# tokenVocab. No package option, so the classes stay in the global namespace.
(cd "$work" && "$root/node_modules/.bin/antlr-ng" -Dlanguage=Cpp \
    --generate-visitor true --generate-listener false -o out CypherLexer.g4 CypherParser.g4)

node scripts/adapt-grammar.js "$work/out"

for f in CypherLexer CypherParser CypherParserVisitor CypherParserBaseVisitor; do
    cp "$work/out/$f.h" "$work/out/$f.cpp" "$grammar_dir/"
done
echo "generate-grammar: regenerated $grammar_dir"
