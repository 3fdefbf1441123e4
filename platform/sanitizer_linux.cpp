// Settings of the leak checker in sanitizer builds.
#if defined(__SANITIZE_ADDRESS__)
#define MIRT_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIRT_LEAK_CHECKER 1
#endif
#endif

#ifdef MIRT_LEAK_CHECKER
// SDL's X11 video back end opens a D-Bus connection whose library keeps an
// allocation for the life of the process, beyond the engine's reach. The
// report of a leak fails the run (and ends it before the standard output is
// flushed), so that one library's blocks are not reported.
//
// The audio output library allocates through SDL and keeps the copy of an
// effect's parameters past the destruction of its voice (one block a reverb
// voice, once set); its stacks end in SDL's allocator.
extern "C" const char* __lsan_default_suppressions()
{
	return "leak:libdbus-1.so\nleak:libSDL2-2.0.so\n";
}

// No library is unloaded in these runs. The Vulkan loader unloads the
// processor driver (and LLVM with it) when the device goes, and the blocks
// they keep would then be reported from an unknown module that no
// suppression can name. Unwinding every allocation fully instead would
// deadlock: the driver's JIT registers unwind tables, and the unwinder then
// allocates under its own lock.
extern "C" int dlclose(void*)
{
	return 0;
}
#endif
