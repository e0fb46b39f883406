// buildOnce<build>(): runs build() the first time any thread calls it for
// that function, while concurrent first callers wait; every later call
// returns at once. For the shared tables that their first user builds and
// everyone reads afterwards.
//
// It is a function-local static's initialisation, not std::call_once: on
// Windows, std::call_once goes through the static POSIX thread layer (its
// once and a thread-local slot), which keeps a record (a thread handle, an
// event, memory) for each thread that calls it until that thread ends, and a
// library unloaded under a thread that lives on (a game's) left the record
// behind. The audio library supplies the guards of function-local statics
// itself on Windows, on kernel32 words that leave nothing behind.
#pragma once

namespace mrv {

template <void (*build)()> void buildOnce() {
    static const bool built = (build(), true);
    (void)built;
}

} // namespace mrv
