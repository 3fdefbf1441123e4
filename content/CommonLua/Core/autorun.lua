-- The first script the engine runs.
print(string.format("autorun: Lua %s on %s", _VERSION, Platform.editor and "the editor build" or "a tup build"))
