-- The game project's scripts, mounted at "Lua/" from the source tree.
DebugPrint("Project scripts: mounted\n")
