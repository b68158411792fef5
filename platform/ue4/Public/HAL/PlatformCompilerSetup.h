// Compiler set-up of the engine stand-in, which builds with GCC.
#pragma once

// Around the include of a third-party header. MSVC gets system include paths as plain /I, so the
// engine silences such headers here; the stand-in's build tool gives them to GCC as -isystem,
// which already does.
#define THIRD_PARTY_INCLUDES_START
#define THIRD_PARTY_INCLUDES_END
