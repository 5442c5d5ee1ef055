/*
 * Replaces the test program with itself run under dbus-run-session, at most once per run.
 */
#include "private_bus.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

void reexecOnPrivateBusIfWanted(int argc, char** argv)
{
#ifdef TAVREL_TEST_PRIVATE_BUS
    constexpr const char kMarker[] = "TAVREL_TEST_ON_PRIVATE_BUS";
    if (std::getenv(kMarker))
        return;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return;
    }
    // The child inherits this marker, so the re-run returns early instead of looping.
    setenv(kMarker, "1", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>("dbus-run-session"));
    args.push_back(const_cast<char*>("--"));
    for (int i = 0; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed, and exits with 127.
    std::perror("dbus-run-session");
    std::exit(127);
#else
    (void)argc;
    (void)argv;
#endif
}
