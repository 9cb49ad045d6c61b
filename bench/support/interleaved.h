#pragma once
// Benchmarks whose passes are interleaved at random, so that a machine's
// drift, and what one pass leaves in the caches, weighs on each benchmark
// alike: the flag goes before the command line's own, which still decides.
#include <benchmark/benchmark.h>

#include <vector>

namespace benchsupport {

inline void InitializeInterleaved(int* argc, char** argv) {
  std::vector<char*> args(argv, argv + *argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + (*argc > 0 ? 1 : 0), interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
}

}  // namespace benchsupport
