// What every benchmark shares: where its files go, and the short run that
// `make test` makes of each benchmark so that none of them can rot unseen.
//
// Files. Each benchmark makes its own scratch folder under
// $HALVENOR_BENCH_DIR, else $TMPDIR, else /tmp, and removes it before it
// ends, whether its figures were good or not.
//
// The short run. With HALVENOR_BENCH_SMOKE set (scripts/bench-smoke.sh sets
// it), a benchmark only shows that it still works: it builds its tables at a
// small size through the same code and runs each case briefly. Its figures
// then mean nothing; the sizes the documents quote are the full ones.
#pragma once

#include <cstdlib>
#include <string>

namespace bench {

// The folder the scratch folders go under.
inline std::string scratchBase() {
  for (const char* name : {"HALVENOR_BENCH_DIR", "TMPDIR"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

// A prefix for mkdtemp or halvenor_test::TempDir: "<base>/halvenor-<what>-".
inline std::string scratchPrefix(const std::string& what) { return scratchBase() + "/halvenor-" + what + "-"; }

// True in the short run of `make test`.
inline bool smokeRun() {
  const char* value = getenv("HALVENOR_BENCH_SMOKE");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// `full` in a measuring run, `smoke` in the short run.
template <class T>
T sized(T full, T smoke) {
  return smokeRun() ? smoke : full;
}

}  // namespace bench
