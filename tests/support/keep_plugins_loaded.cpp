// libVLC unloads its plug-ins when an engine is released. LeakSanitizer, at the end of the test
// process, then finds the blocks that the plug-ins still pointed at from their own (now unmapped)
// globals and reports them as leaks of "<unknown module>", which no suppression can name. Keeping
// every shared object loaded for the life of the test process keeps those blocks reachable, so
// only real leaks remain: a media of ours never released, say, still fails the test.
extern "C" int dlclose(void* /*handle*/) { return 0; }
