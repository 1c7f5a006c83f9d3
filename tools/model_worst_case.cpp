// model_worst_case.cpp - the most the range-coder mode's adaptive models can
// cost, for the compress bound (src/format/compress_bound.cpp).
//
// A context's decisions cost -log2(count / total) bits each, whatever the
// data; an adversary picking every outcome can drive the counts anywhere.
// Value iteration over every state of a context's counts gives W_N(s), the
// most N decisions can cost from state s. For the binary models (pair order:
// increment 1, limit 250; bisection: increment 4 below a count sum of 32,
// else 3, limit 128) it prints the rate r (the largest step W_N - W_(N-1)
// over all states once it has settled: the most a decision costs on
// average, for ever), K = max over N of W_N(1,1) - r N (what a fresh context
// can lose beyond that in all) and KAPPA = max over N of that loss per
// decision. For the split model (three counts, increment 1, limit 250; the
// even outcome only possible for an even number of open occurrences) it
// charges each decision `odd` or `even` bits and reports whether the
// charges hold: once the largest step of the charged W is negative in every
// state, the charged cost from a fresh context never exceeds the largest
// W_N(1,1,1) seen, which is its K.
//
// Build and run (the split model takes some minutes and 130 MB):
//   c++ -O2 -std=c++17 tools/model_worst_case.cpp -o model_worst_case
//   ./model_worst_case pair; ./model_worst_case bisection; ./model_worst_case ternary
//   ./model_worst_case split 1.45 2.2
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void raise(uint32_t* counts, int size, int outcome, uint32_t increment, uint32_t limit) {
    uint32_t raised = counts[outcome] + increment;
    if (raised > limit) {
        for (int k = 0; k < size; ++k)
            if (k != outcome && counts[k] > 1) counts[k] >>= 1;
        raised >>= 1;
    }
    counts[outcome] = raised;
}

void binary(bool bisection, int iterations) {
    const uint32_t limit = bisection ? 128 : 250;
    const int M = 256;
    std::vector<double> W(M * M, 0), V(M * M, 0);
    double rate = 0, K = -1e9, kappa = -1e9;
    std::vector<double> start(iterations + 1, 0);
    for (int n = 1; n <= iterations; ++n) {
        double largestStep = -1e9;
        for (int a = 1; a < M; ++a)
            for (int b = 1; b < M; ++b) {
                double best = -1e9;
                for (int k = 0; k < 2; ++k) {
                    uint32_t c[2] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
                    const uint32_t total = c[0] + c[1];
                    const double cost = std::log2(static_cast<double>(total) / c[k]);
                    raise(c, 2, k, bisection ? (total < 32 ? 4 : 3) : 1, limit);
                    best = std::max(best, cost + W[c[0] * M + c[1]]);
                }
                V[a * M + b] = best;
                largestStep = std::max(largestStep, best - W[a * M + b]);
            }
        W.swap(V);
        rate = largestStep;
        start[n] = W[1 * M + 1];
    }
    for (int n = 1; n <= iterations; ++n) {
        K = std::max(K, start[n] - rate * n);
        kappa = std::max(kappa, (start[n] - rate * n) / n);
    }
    std::printf("%s: rate %.5f bits a decision, K %.4f, KAPPA %.4f\n", bisection ? "bisection" : "pair order",
                rate, K, kappa);
}

// The split model in a context that only ever sees an even number of open
// occurrences (min(t', 15) is part of the context, so below 15 a context's
// parity never changes): three outcomes always; rate, K and KAPPA as for the
// binary models.
void ternary(int iterations) {
    const int M = 251;
    auto at = [](int a, int b, int e) { return (static_cast<size_t>(a) * M + b) * M + e; };
    std::vector<float> W(static_cast<size_t>(M) * M * M, 0), V(W.size(), 0);
    std::vector<double> start(iterations + 1, 0);
    double rate = 0;
    for (int n = 1; n <= iterations; ++n) {
        double largestStep = -1e9;
        for (int a = 1; a < M; ++a)
            for (int b = 1; b < M; ++b)
                for (int e = 1; e < M; ++e) {
                    double best = -1e30;
                    const double total = a + b + e;
                    for (int k = 0; k < 3; ++k) {
                        uint32_t c[3] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                         static_cast<uint32_t>(e)};
                        const double cost = std::log2(total / c[k]);
                        raise(c, 3, k, 1, 250);
                        best = std::max(best, cost + W[at(c[0], c[1], c[2])]);
                    }
                    V[at(a, b, e)] = static_cast<float>(best);
                    largestStep = std::max(largestStep, best - W[at(a, b, e)]);
                }
        W.swap(V);
        rate = largestStep;
        start[n] = W[at(1, 1, 1)];
        if (n % 100 == 0) {
            std::printf("  %d decisions: largest step %.5f\n", n, largestStep);
            std::fflush(stdout);
        }
    }
    double K = -1e9, kappa = -1e9;
    for (int n = 1; n <= iterations; ++n) {
        K = std::max(K, start[n] - rate * n);
        kappa = std::max(kappa, (start[n] - rate * n) / n);
    }
    std::printf("split, even shares only: rate %.5f bits a decision, K %.4f, KAPPA %.4f\n", rate, K, kappa);
}

void split(double odd, double even, int iterations) {
    const int M = 251;
    auto at = [](int a, int b, int e) { return (static_cast<size_t>(a) * M + b) * M + e; };
    std::vector<float> W(static_cast<size_t>(M) * M * M, 0), V(W.size(), 0);
    double K = 0, largestStep = 0;
    for (int n = 1; n <= iterations; ++n) {
        largestStep = -1e9;
        for (int a = 1; a < M; ++a)
            for (int b = 1; b < M; ++b)
                for (int e = 1; e < M; ++e) {
                    double best = -1e30;
                    for (int evenShare = 0; evenShare < 2; ++evenShare) {
                        const double total = evenShare ? a + b + e : a + b;
                        for (int k = 0; k < (evenShare ? 3 : 2); ++k) {
                            uint32_t c[3] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                                             static_cast<uint32_t>(e)};
                            const double cost = std::log2(total / c[k]) - (evenShare ? even : odd);
                            raise(c, 3, k, 1, 250);
                            best = std::max(best, cost + W[at(c[0], c[1], c[2])]);
                        }
                    }
                    V[at(a, b, e)] = static_cast<float>(best);
                    largestStep = std::max(largestStep, best - W[at(a, b, e)]);
                }
        W.swap(V);
        K = std::max(K, static_cast<double>(W[at(1, 1, 1)]));
        if (n % 50 == 0) {
            std::printf("  %d decisions: largest step %.5f, K so far %.4f\n", n, largestStep, K);
            std::fflush(stdout);
        }
        if (largestStep < 0) break;
    }
    std::printf("split, charges %.3f (odd) and %.3f (even): %s, K %.4f\n", odd, even,
                largestStep < 0 ? "hold" : "do not hold (yet)", K);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "pair") == 0) {
        binary(false, 20000);
    } else if (argc >= 2 && std::strcmp(argv[1], "bisection") == 0) {
        binary(true, 20000);
    } else if (argc >= 2 && std::strcmp(argv[1], "ternary") == 0) {
        ternary(argc >= 3 ? std::atoi(argv[2]) : 1500);
    } else if (argc >= 4 && std::strcmp(argv[1], "split") == 0) {
        split(std::atof(argv[2]), std::atof(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 3000);
    } else {
        std::fprintf(stderr,
                     "usage: model_worst_case pair | bisection | ternary [ITERATIONS] | split ODD EVEN "
                     "[ITERATIONS]\n");
        return 1;
    }
    return 0;
}
