// The colour-scheme preference from the desktop's settings portal
// ("org.freedesktop.appearance" "color-scheme": 0 none, 1 dark, 2 light),
// asked over the session bus with a bounded wait.
#include "platform/desktop.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace platform {

namespace {

constexpr int kReplyTimeoutMs = 500;

// The session bus's address; empty when there is none. Only a bus that is
// already there is used: libdbus would otherwise try to start one.
std::string SessionBusAddress()
{
	if (const char* address = getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
		return address;
	const char* runtime = getenv("XDG_RUNTIME_DIR");
	if (!runtime || !*runtime)
		return {};
	const std::string socket = std::string(runtime) + "/bus";
	struct stat st;
	return stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) ? "unix:path=" + socket : std::string();
}

// Unwraps the variants around the value (Read answers a variant in a
// variant, ReadOne a variant) and reads an unsigned 32-bit integer.
bool ReadScheme(DBusMessage* reply, uint32_t* scheme)
{
	DBusMessageIter it;
	if (!dbus_message_iter_init(reply, &it))
		return false;
	for (int depth = 0; depth < 3 && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_VARIANT; ++depth) {
		DBusMessageIter inner;
		dbus_message_iter_recurse(&it, &inner);
		it = inner;
	}
	if (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_UINT32)
		return false;
	dbus_message_iter_get_basic(&it, scheme);
	return true;
}

// Asks the portal with the method (ReadOne, or the older Read).
bool AskPortal(DBusConnection* connection, const char* method, uint32_t* scheme)
{
	DBusMessage* call = dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
													 "org.freedesktop.portal.Settings", method);
	if (!call)
		return false;
	const char* space = "org.freedesktop.appearance";
	const char* key = "color-scheme";
	bool read = false;
	if (dbus_message_append_args(call, DBUS_TYPE_STRING, &space, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
		DBusError error;
		dbus_error_init(&error);
		if (DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, call, kReplyTimeoutMs, &error)) {
			read = ReadScheme(reply, scheme);
			dbus_message_unref(reply);
		}
		dbus_error_free(&error);
	}
	dbus_message_unref(call);
	return read;
}

} // namespace

bool PrefersDarkColorScheme()
{
	const std::string address = SessionBusAddress();
	if (address.empty())
		return true;
	DBusError error;
	dbus_error_init(&error);
	DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
	uint32_t scheme = 0;
	bool read = false;
	if (connection) {
		dbus_connection_set_exit_on_disconnect(connection, FALSE);
		if (dbus_bus_register(connection, &error))
			read = AskPortal(connection, "ReadOne", &scheme) || AskPortal(connection, "Read", &scheme);
		dbus_connection_close(connection);
		dbus_connection_unref(connection);
	}
	dbus_error_free(&error);
	return !read || scheme == 1;
}

} // namespace platform
