// The operations of the script table "async" that reach outside the process:
// AsyncExec runs a program and returns its exit code and, on request, what it
// wrote; AsyncWebRequest sends one HTTP or HTTPS request and returns the
// status and the response body. Each runs on a thread of its own.
//
// A program is started from an argument vector split from the command line,
// never through a shell, so no text of a script is ever interpreted as shell
// syntax. Web requests keep the transfer layer's certificate and host checks.
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "MOR/core/crDebug.h"
#include "MOR/fs/fsFileOps.h"
#include "MOR/net/crHttp.h"
#include "MOR/system/crSystem.h"
#include "VEX/script/luaError.h"
#include "VEX/serial/asyncFileOp.h"
#include "VEX/serial/luaPStr.h"

namespace VEX {

namespace {

constexpr char kExecBadParams[] = "bad params";

// A string or pstr as text; with numbers, a number's text too (converted on
// a copy, so that a key under traversal stays as it is). False otherwise.
bool ExecOpText(lua_State* L, int index, std::string& out, bool numbers)
{
	const int type = lua_type(L, index);
	if (type == LUA_TNUMBER) {
		if (!numbers)
			return false;
		lua_pushvalue(L, index);
		size_t n;
		const char* text = lua_tolstring(L, -1, &n);
		out.assign(text, n);
		lua_pop(L, 1);
		return true;
	}
	size_t n;
	const char* text = LuaToStringOrPStr(L, index, &n);
	if (!text)
		return false;
	out.assign(text, n);
	return true;
}

// A number (or, for lua_isnumber, a text holding one) as an integer: a float
// floored, 0 outside the 64-bit range; the low 32 bits kept.
int32_t ExecOpInteger(lua_State* L, int index)
{
	int isInteger = 0;
	lua_Integer value = lua_tointegerx(L, index, &isInteger);
	if (!isInteger) {
		const lua_Number n = std::floor(lua_tonumber(L, index));
		value = n >= -0x1p63 && n < 0x1p63 ? lua_Integer(n) : 0;
	}
	return int32_t(uint32_t(uint64_t(value)));
}

// The bytes up to the first zero byte.
void PushTextOrFalse(lua_State* L, const std::string* text)
{
	if (!text || text->empty() || (*text)[0] == '\0')
		lua_pushboolean(L, 0);
	else
		lua_pushstring(L, text->c_str());
}

} // namespace

// --- AsyncExec -----------------------------------------------------------------------

class AsyncExec final : public AsyncThreadOp {
public:
	int ReadParams(lua_State* L) override
	{
		if (!ExecOpText(L, 1, m_command, true) || m_command.empty())
			return AsyncParamsError(L, "VEX::AsyncExec::ReadParams", "str && len", "command expected");
		if (!ExecOpText(L, 2, m_folder, true))
			m_folder.clear();
		m_hidden = lua_toboolean(L, 3) != 0; // no windows here: kept, without effect
		m_capture = lua_toboolean(L, 4) != 0;
		std::string priority;
		m_belowNormal = ExecOpText(L, 5, priority, true) && priority == "belownormal";
		m_timeoutMs = lua_isnumber(L, 6) ? ExecOpInteger(L, 6) : 0;
		return 0;
	}

	void Execute() override
	{
		m_error = MOR::RunProcess(m_folder.empty() ? nullptr : m_folder.c_str(), m_command.c_str(),
								  m_belowNormal ? 1 : 2, m_capture ? &m_out : nullptr, m_capture ? &m_err : nullptr,
								  &m_exitCode, m_timeoutMs);
	}

	int PushResults(lua_State* L) override
	{
		if (m_error) {
			lua_pushstring(L, m_error);
			return 1;
		}
		lua_pushnil(L);
		lua_pushinteger(L, m_exitCode);
		PushTextOrFalse(L, m_capture ? &m_out : nullptr);
		PushTextOrFalse(L, m_capture ? &m_err : nullptr);
		return 4;
	}

	const char* GetThreadName() override { return "AExec"; }
	int GetStackSize() override { return 0x100000; }

private:
	std::string m_command;
	std::string m_folder;
	bool m_hidden = false;
	bool m_capture = true;
	bool m_belowNormal = false;
	int32_t m_timeoutMs = 0;
	const char* m_error = nullptr;
	int32_t m_exitCode = 0;
	std::string m_out;
	std::string m_err;
};

// --- AsyncWebRequest -------------------------------------------------------------------

namespace {

// application/x-www-form-urlencoded, spaces as %20: '&' and '=' inside a
// name or value no longer split the body.
std::string FormEscape(const std::string& text)
{
	static const char hex[] = "0123456789ABCDEF";
	std::string out;
	out.reserve(text.size());
	for (const unsigned char c : text) {
		if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
			out += char(c);
		} else {
			out += '%';
			out += hex[c >> 4];
			out += hex[c & 15];
		}
	}
	return out;
}

bool HoldsAny(const std::string& text, const char* characters)
{
	return text.find_first_of(characters, 0, strlen(characters)) != std::string::npos;
}

// An HTTP token, as a request method must be: letters, digits and
// !#$%&'*+-.^_`|~ (no space, control or separator that would end the line).
bool IsHttpToken(const std::string& text)
{
	for (const char c : text)
		if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("!#$%&'*+-.^_`|~", c))
			return false;
	return true;
}

// The name/value pairs of a vars or headers table, in traversal order.
void ReadWebFields(lua_State* L, int table, std::vector<MOR::HttpField>& out)
{
	out.clear();
	if (lua_type(L, table) != LUA_TTABLE)
		return;
	lua_pushnil(L);
	while (lua_next(L, table)) {
		MOR::HttpField field;
		if (ExecOpText(L, -2, field.m_name, false) && !field.m_name.empty()) {
			if (lua_type(L, -1) == LUA_TNUMBER) {
				field.m_value = std::to_string(ExecOpInteger(L, -1));
				out.push_back(std::move(field));
			} else if (ExecOpText(L, -1, field.m_value, false)) {
				if (!field.m_value.empty())
					out.push_back(std::move(field));
			} else if (MOR::LogDebug.m_enabled) {
				MOR::LogDebug.Print("Invalid var '%s' value type '%s'", field.m_name.c_str(), "no value");
			}
		}
		lua_pop(L, 1);
	}
}

struct WebFilePart {
	std::string m_field;
	std::string m_path;
	std::string m_contentType = "binary";
	std::string m_mode = "r";
};

void ReadWebFiles(lua_State* L, int table, std::vector<WebFilePart>& out)
{
	out.clear();
	if (lua_type(L, table) != LUA_TTABLE)
		return;
	lua_pushnil(L);
	while (lua_next(L, table)) {
		WebFilePart part;
		if (ExecOpText(L, -2, part.m_field, false) && !part.m_field.empty()) {
			if (lua_type(L, -1) == LUA_TTABLE) {
				std::string text;
				lua_rawgeti(L, -1, 1);
				ExecOpText(L, -1, part.m_path, true);
				lua_rawgeti(L, -2, 2);
				if (ExecOpText(L, -1, text, true) && !text.empty())
					part.m_contentType = text;
				lua_rawgeti(L, -3, 3);
				if (ExecOpText(L, -1, text, true) && !text.empty())
					part.m_mode = text;
				lua_pop(L, 3);
			} else {
				ExecOpText(L, -1, part.m_path, false);
			}
			if (!part.m_path.empty())
				out.push_back(std::move(part));
		}
		lua_pop(L, 1);
	}
}

// The file name a multipart part sends: the path's last component.
std::string WebFileName(const std::string& path)
{
	const size_t slash = path.find_last_of("/\\");
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

class AsyncWebRequest final : public AsyncThreadOp {
public:
	~AsyncWebRequest() override
	{
		// A request still running ends at its next chunk; its own thread
		// holds a reference until then.
		if (m_request && !m_request->IsDone())
			m_request->Cancel(false);
	}

	int ReadParams(lua_State* L) override
	{
		static const char* const context = "VEX::AsyncWebRequest::ReadParams";
		if (lua_gettop(L) != 1)
			return AsyncParamsError(L, context, "Invalid Number of Arguments", kExecBadParams);
		if (lua_type(L, 1) != LUA_TTABLE)
			return AsyncParamsError(L, context, "Expected table", kExecBadParams);

		lua_getfield(L, 1, "url");
		ExecOpText(L, -1, m_url, true);
		lua_pop(L, 1);
		if (m_url.empty())
			return AsyncParamsError(L, context, "m_strURL.length()", "URL expected");

		lua_getfield(L, 1, "vars");
		ReadWebFields(L, lua_gettop(L), m_vars);
		lua_pop(L, 1);
		lua_getfield(L, 1, "method");
		ExecOpText(L, -1, m_method, false);
		lua_pop(L, 1);
		lua_getfield(L, 1, "files");
		ReadWebFiles(L, lua_gettop(L), m_files);
		lua_pop(L, 1);
		lua_getfield(L, 1, "headers");
		ReadWebFields(L, lua_gettop(L), m_headers);
		lua_pop(L, 1);
		lua_getfield(L, 1, "body");
		ExecOpText(L, -1, m_body, false);
		lua_pop(L, 1);
		lua_getfield(L, 1, "max_response_size");
		if (lua_type(L, -1) == LUA_TNUMBER)
			m_maxResponseSize = ExecOpInteger(L, -1);
		lua_pop(L, 1);
		lua_getfield(L, 1, "certificate");
		ExecOpText(L, -1, m_certificate, false);
		lua_pop(L, 1);
		lua_getfield(L, 1, "timeout");
		if (lua_type(L, -1) == LUA_TNUMBER)
			m_timeoutMs = ExecOpInteger(L, -1);
		lua_pop(L, 1);
		lua_getfield(L, 1, "max_timeout");
		if (lua_type(L, -1) == LUA_TNUMBER)
			m_maxTimeoutMs = ExecOpInteger(L, -1);
		lua_pop(L, 1);
		lua_getfield(L, 1, "xbox_token");
		if (lua_type(L, -1) == LUA_TBOOLEAN)
			m_xboxToken = lua_toboolean(L, -1) != 0;
		lua_pop(L, 1);

		// Texts that would end a header line or a quoted multipart name early
		// would let the script write request lines of its own.
		if (!IsHttpToken(m_method))
			return AsyncParamsError(L, context, "method is no token", kExecBadParams);
		for (const MOR::HttpField& header : m_headers)
			if (HoldsAny(header.m_name, "\r\n") || HoldsAny(header.m_value, "\r\n"))
				return AsyncParamsError(L, context, "header holds CR or LF", kExecBadParams);
		if (IsMultipart()) {
			for (const MOR::HttpField& var : m_vars)
				if (HoldsAny(var.m_name, "\"\r\n"))
					return AsyncParamsError(L, context, "form field name holds a quote, CR or LF", kExecBadParams);
			for (const WebFilePart& part : m_files)
				if (HoldsAny(part.m_field, "\"\r\n") || HoldsAny(WebFileName(part.m_path), "\"\r\n"))
					return AsyncParamsError(L, context, "form file name holds a quote, CR or LF", kExecBadParams);
		} else {
			for (MOR::HttpField& var : m_vars) {
				var.m_name = FormEscape(var.m_name);
				var.m_value = FormEscape(var.m_value);
			}
		}
		return 0;
	}

	void Execute() override
	{
		std::vector<MOR::HttpFilePart> parts;
		for (const WebFilePart& file : m_files) {
			MOR::HttpFilePart part;
			part.m_fieldName = file.m_field;
			part.m_fileName = WebFileName(file.m_path);
			part.m_contentType = file.m_contentType;
			part.m_sourcePath = file.m_path;
			if ((m_error = FS::OpenFile(part.m_block, file.m_path.c_str(), FS::ParseOpenMode(file.m_mode.c_str()))))
				return;
			parts.push_back(std::move(part));
		}
		const MOR::HttpTimeouts timeouts{m_maxTimeoutMs, m_maxTimeoutMs, m_maxTimeoutMs, m_maxTimeoutMs};
		MOR::RCPtr<MOR::HttpRequest> request =
			new MOR::HttpRequest(m_method.c_str(), m_url.c_str(), m_vars, parts, m_headers, m_body.c_str(),
								 m_body.size(), m_certificate.c_str(), m_maxResponseSize, m_timeoutMs, &timeouts);
		{
			std::lock_guard lock(m_requestLock);
			m_request = request;
		}
		// A stop that came before the request existed found nothing to cancel.
		if (IsStopped())
			request->Cancel(false);
		if (m_maxTimeoutMs <= 0) {
			request->Perform();
		} else {
			request->Start();
			request->Wait(m_maxTimeoutMs);
		}
	}

	int PushResults(lua_State* L) override
	{
		const char* text = m_error;
		if (!text && !m_request)
			text = "request creation failed";
		else if (!text && m_request->CancelRequested())
			text = "canceled";
		else if (!text && !m_request->IsDone())
			text = "internal error";
		if (text) {
			lua_pushstring(L, text);
			return 1;
		}
		const std::string& body = m_request->ResponseBody();
		if (m_request->Failed()) {
			std::string message = m_request->GetErrorMessage();
			if (message.size() > 511)
				message.resize(511);
			lua_pushboolean(L, 1);
			lua_pushstring(L, message.c_str());
			return 2;
		}
		const int32_t status = m_request->Status();
		if (status == 200)
			lua_pushnil(L);
		else
			lua_pushinteger(L, status);
		lua_pushlstring(L, body.data(), body.size());
		return 2;
	}

	// Under the operations' lock: only asks, never waits.
	void Cancel() override
	{
		std::lock_guard lock(m_requestLock);
		if (m_request)
			m_request->Cancel(false);
	}

	const char* GetThreadName() override { return "AWebRequest"; }
	// The transfer layer and TLS need more than a small stack.
	int GetStackSize() override { return 0x80000; }

private:
	// The request carries a multipart form (MOR::HttpRequest's rule).
	bool IsMultipart() const { return !m_method.empty() && m_method[0] == 'P' && !m_files.empty(); }

	std::string m_url;
	std::string m_method = "GET";
	std::string m_certificate;
	std::string m_body;
	int32_t m_maxResponseSize = 0x100000;
	int32_t m_timeoutMs = 0;
	int32_t m_maxTimeoutMs = 0;
	bool m_xboxToken = false; // read and kept; no such token here
	std::vector<MOR::HttpField> m_vars;
	std::vector<MOR::HttpField> m_headers;
	std::vector<WebFilePart> m_files;
	std::mutex m_requestLock; // m_request's assignment against Cancel
	MOR::RCPtr<MOR::HttpRequest> m_request;
	const char* m_error = nullptr;
};

namespace {

AsyncStarterRow s_execRows[] = {
	{16, "AsyncExec", LuaStartAsyncOp<AsyncExec>},
	{17, "AsyncWebRequest", LuaStartAsyncOp<AsyncWebRequest>},
};

} // namespace

} // namespace VEX
