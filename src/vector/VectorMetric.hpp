#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace graph::vector {

// How a vector index measures distance. Smaller is nearer in every form: L2 is
// the squared Euclidean distance, IP the negated dot product, Cosine the
// negated dot product of L2-normalised vectors. The number is the stored
// metadata code; 1 keeps the meaning older files gave it (inner product).
enum class Metric : std::uint32_t { L2 = 0, IP = 1, Cosine = 2 };

// Names compare without letter case. Throws std::invalid_argument
// "Unknown vector metric: '<text>' (expected L2, IP or Cosine)".
Metric parseMetric(const std::string &text);
const char *metricName(Metric metric);
// Throws std::runtime_error for a stored code that names no metric.
Metric metricFromCode(std::uint32_t code);

float squaredL2(const float *a, const float *b, std::size_t n);
float dot(const float *a, const float *b, std::size_t n);
// The same sums for the few components of one quantizer subspace, inline:
// the call into the wide versions would cost more than the arithmetic.
inline float squaredL2Short(const float *a, const float *b, std::size_t n) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = a[i] - b[i];
        sum += d * d;
    }
    return sum;
}
inline float dotShort(const float *a, const float *b, std::size_t n) {
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}
// The metric's distance for vectors already prepared by prepareVector.
inline float metricDistance(Metric metric, const float *a, const float *b, std::size_t n) {
    return metric == Metric::L2 ? squaredL2(a, b, n) : -dot(a, b, n);
}
// Cosine vectors are scaled to unit length (a zero vector stays zero); other
// metrics leave the vector as it is.
void prepareVector(Metric metric, std::vector<float> &vector);

// Stored vectors keep the upper 16 bits of each float (truncation).
std::vector<std::uint16_t> toBFloat16(const std::vector<float> &vector);
std::vector<float> fromBFloat16(const std::vector<std::uint16_t> &words);

} // namespace graph::vector
