// The lexer's token filter. The core's lexer is built from this file: its
// advance and look-ahead operations are replaced so that the parser takes its
// tokens through LexDropDebugCalls, which drops calls of "assert" and "dbg"
// (the name and its parenthesised argument list) when set_loadfile_params has
// turned them off. Everything else is the stock lexer.
#define luaX_next luaX_next_stock
#define luaX_lookahead luaX_lookahead_stock
#include "llex.c"
#undef luaX_next
#undef luaX_lookahead

#include "lua/luaCore.h"

namespace VEX {
LuaLoadParams g_LuaLoadParams;
}

static bool IsName(const TString* ts, const char* name, size_t length)
{
	return tsslen(ts) == length && memcmp(getstr(ts), name, length) == 0;
}

static bool IsDroppedName(const TString* ts)
{
	const VEX::LuaLoadParams& params = VEX::g_LuaLoadParams;
	return (!params.keepAsserts && IsName(ts, "assert", 6)) || (!params.keepDbg && IsName(ts, "dbg", 3));
}

// Reads the next token for the parser into seminfo. A dropped call's tokens
// still pass through the stock reader, so line numbers stay as in the source.
int LexDropDebugCalls(LexState* ls, SemInfo* seminfo)
{
	for (;;) {
		const int token = llex(ls, seminfo);
		if (token != TK_NAME || !IsDroppedName(seminfo->ts))
			return token;
		// Reading past the name needs the look-ahead slot to hand the next token
		// back. When the parser is itself looking ahead, the slot holds the
		// name: a token after it that is not "(" is then dropped, which is safe
		// because the parser only looks ahead after a name in a table
		// constructor, where a second name is a syntax error either way.
		SemInfo scratch;
		const bool advancing = seminfo != &ls->lookahead.seminfo;
		const int next = llex(ls, advancing ? &ls->lookahead.seminfo : &scratch);
		if (next != '(') {
			if (advancing)
				ls->lookahead.token = next;
			return token;
		}
		for (int depth = 1; depth > 0;) {
			const int dropped = llex(ls, &scratch);
			if (dropped == '(')
				++depth;
			else if (dropped == ')')
				--depth;
			else if (dropped == TK_EOS)
				return TK_EOS;
		}
	}
}

LUAI_FUNC void luaX_next(LexState* ls)
{
	ls->lastline = ls->linenumber;
	if (ls->lookahead.token != TK_EOS) {
		ls->t = ls->lookahead;
		ls->lookahead.token = TK_EOS;
	} else {
		ls->t.token = LexDropDebugCalls(ls, &ls->t.seminfo);
	}
}

// The filter may already have a token waiting (it read past a kept name, as
// in "{assert = 1}"): that one is the look-ahead.
LUAI_FUNC int luaX_lookahead(LexState* ls)
{
	if (ls->lookahead.token == TK_EOS)
		ls->lookahead.token = LexDropDebugCalls(ls, &ls->lookahead.seminfo);
	return ls->lookahead.token;
}
