// Test support: runs the real programs with scripted standard input, reads
// their console, and speaks exact bytes to them as a raw socket peer. The
// one header the tests include; each concern has its own header and source.
// It needs no test framework (the fuzz target uses it too); on_each_build.h
// adds the fixture for a test that runs on both builds.
#pragma once

#include "text.h"       // expected console texts, protocol bytes
#include "files.h"      // temporary directories, file contents
#include "processes.h"  // the programs' paths, started programs, their output
#include "namespaces.h" // network namespaces of the tests' own
#include "sockets.h"    // raw peers and listeners, a running receiver
#include "terminals.h"  // programs on a pseudo-terminal
#include "builds.h"     // the Linux and the Windows build, the wine session
