// A site depot for the tests and benchmarks that power up the listings
// engine: the site tool's routine (tools/mksite.h), which makes a depot
// file of a disk folder, and the settings entry "site" that names it.
#pragma once

#include "support/plaintext.h"
#include "tools/mksite.h"
