#include "vector/VectorMetric.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <stdexcept>

namespace graph::vector {

namespace {

std::string upperCase(const std::string &text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

} // namespace

Metric parseMetric(const std::string &text) {
    const std::string name = upperCase(text);
    if (name == "L2")
        return Metric::L2;
    if (name == "IP")
        return Metric::IP;
    if (name == "COSINE")
        return Metric::Cosine;
    throw std::invalid_argument("Unknown vector metric: '" + text + "' (expected L2, IP or Cosine)");
}

const char *metricName(Metric metric) {
    switch (metric) {
    case Metric::L2:
        return "L2";
    case Metric::IP:
        return "IP";
    case Metric::Cosine:
        return "Cosine";
    }
    return "?";
}

Metric metricFromCode(std::uint32_t code) {
    if (code > static_cast<std::uint32_t>(Metric::Cosine))
        throw std::runtime_error("Stored vector metric code " + std::to_string(code) + " names no metric");
    return static_cast<Metric>(code);
}

// Wider vector units where the processor has them, chosen once at load. No
// fused multiply-add: every lane computes what the plain version does, so
// results do not depend on the machine. Not under ThreadSanitizer: the clone
// resolver runs at load, before the sanitizer's runtime, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define QOB_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QOB_VECTOR_CLONES
#endif

// Thirty-two independent partial sums: the compiler turns each block into
// vector instructions (four independent chains of eight lanes, so the adds do
// not wait on each other) without being allowed to reorder a single sum.
QOB_VECTOR_CLONES float squaredL2(const float *a, const float *b, std::size_t n) {
    float acc[32] = {};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t j = 0; j < 32; ++j) {
            const float d = a[i + j] - b[i + j];
            acc[j] += d * d;
        }
    }
    for (; i + 8 <= n; i += 8) {
        for (std::size_t j = 0; j < 8; ++j) {
            const float d = a[i + j] - b[i + j];
            acc[j] += d * d;
        }
    }
    for (; i < n; ++i) {
        const float d = a[i] - b[i];
        acc[0] += d * d;
    }
    for (std::size_t j = 0; j < 8; ++j)
        acc[j] = (acc[j] + acc[j + 8]) + (acc[j + 16] + acc[j + 24]);
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

QOB_VECTOR_CLONES float dot(const float *a, const float *b, std::size_t n) {
    float acc[32] = {};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t j = 0; j < 32; ++j)
            acc[j] += a[i + j] * b[i + j];
    }
    for (; i + 8 <= n; i += 8) {
        for (std::size_t j = 0; j < 8; ++j)
            acc[j] += a[i + j] * b[i + j];
    }
    for (; i < n; ++i)
        acc[0] += a[i] * b[i];
    for (std::size_t j = 0; j < 8; ++j)
        acc[j] = (acc[j] + acc[j + 8]) + (acc[j + 16] + acc[j + 24]);
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void prepareVector(Metric metric, std::vector<float> &vector) {
    if (metric != Metric::Cosine)
        return;
    double sum = 0;
    for (float x : vector)
        sum += static_cast<double>(x) * x;
    if (sum == 0)
        return;
    const double scale = 1.0 / std::sqrt(sum);
    for (float &x : vector)
        x = static_cast<float>(x * scale);
}

std::vector<std::uint16_t> toBFloat16(const std::vector<float> &vector) {
    std::vector<std::uint16_t> words(vector.size());
    for (std::size_t i = 0; i < vector.size(); ++i)
        words[i] = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(vector[i]) >> 16);
    return words;
}

std::vector<float> fromBFloat16(const std::vector<std::uint16_t> &words) {
    std::vector<float> vector(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        vector[i] = std::bit_cast<float>(static_cast<std::uint32_t>(words[i]) << 16);
    return vector;
}

} // namespace graph::vector
