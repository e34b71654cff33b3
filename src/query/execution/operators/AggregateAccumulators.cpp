/*
 * Implements the accumulators behind the aggregate functions: update feeds in one value at a time
 * and result gives the outcome so far. makeAccumulator picks a class by kind and, for DISTINCT,
 * wraps it so that repeated values are dropped before they reach it. Every accumulator ignores
 * nulls, so with no other input a count is 0, collect gives an empty list and the rest give null.
 * takeResult, where it is overridden, moves the content out and therefore belongs after the last
 * update.
 */
#include "query/execution/operators/AggregateAccumulators.hpp"

#include "query/QueryGuard.hpp"
#include "query/execution/operators/ProjectOperator.hpp"
#include "query/expressions/Coercion.hpp"
#include "query/expressions/ExpressionExceptions.hpp"
#include "query/expressions/ValueComparison.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace graph::query::execution::operators {

namespace {

bool isNumeric(const PropertyValue &value) {
    return value.getType() == PropertyType::INTEGER || value.getType() == PropertyType::DOUBLE;
}

// The numeric aggregates skip null and refuse every other value that is not a
// number: adding it up as nothing would give a wrong total without a word.
bool takesNumber(const PropertyValue &value, const char *function) {
    // False tells the caller to skip the value; a refusal is always the exception below.
    if (value.isNull())
        return false;
    if (!isNumeric(value))
        throw expressions::TypeMismatchException(std::string(function) + "(): expected a number, not " +
                                                     expressions::kindName(value),
                                                 PropertyType::DOUBLE, value.getType());
    return true;
}

// Call it only after takesNumber returned true. Integers beyond 2^53 in magnitude may be rounded
// by the conversion.
double asNumber(const PropertyValue &value) {
    return value.getType() == PropertyType::INTEGER ? static_cast<double>(value.asInteger()) : value.asDouble();
}

class CountAccumulator : public AggregateAccumulator {
public:
    void update(const PropertyValue &value) override {
        if (!value.isNull())
            ++count_;
    }
    PropertyValue result() const override { return PropertyValue(count_); }

private:
    int64_t count_ = 0;
};

// Integers add up exactly in 128 bits, so that only a total outside 64 bits
// is an error; one double turns the total into a double.
class SumAccumulator : public AggregateAccumulator {
public:
    void update(const PropertyValue &value) override {
        if (!takesNumber(value, "sum"))
            return;
        if (value.getType() == PropertyType::INTEGER) {
            // A running total may leave the 64-bit range and come back: the largest int64, then 1,
            // then -1 ends as the largest int64 without an error.
            integerSum_ += value.asInteger();
            sawInteger_ = true;
        } else {
            doubleSum_ += value.asDouble();
            sawDouble_ = true;
        }
    }
    PropertyValue result() const override {
        // The two parts meet only here: 1, 2 and 0.5 give 3 + 0.5 = 3.5. The 64-bit check below
        // does not apply once a double was seen.
        if (sawDouble_)
            return PropertyValue(static_cast<double>(integerSum_) + doubleSum_);
        // Without any number the sum is null, which the flag tells apart from integers that add up
        // to 0.
        if (!sawInteger_)
            return PropertyValue();
        if (integerSum_ > std::numeric_limits<int64_t>::max() || integerSum_ < std::numeric_limits<int64_t>::min())
            throw std::runtime_error("Integer overflow in sum(): the total does not fit in 64 bits");
        return PropertyValue(static_cast<int64_t>(integerSum_));
    }

private:
    // Each value is at most 2^63 in magnitude, so it would take about 2^64 of them to overflow
    // this.
    __int128 integerSum_ = 0;
    double doubleSum_ = 0.0;
    bool sawInteger_ = false;
    bool sawDouble_ = false;
};

class AvgAccumulator : public AggregateAccumulator {
public:
    void update(const PropertyValue &value) override {
        if (!takesNumber(value, "avg"))
            return;
        // Adds up in double, unlike sum, so large integers cannot overflow but may be rounded. 1
        // and 2 give 3.0 / 2 = 1.5.
        sum_ += asNumber(value);
        ++count_;
    }
    PropertyValue result() const override {
        return count_ == 0 ? PropertyValue() : PropertyValue(sum_ / static_cast<double>(count_));
    }

private:
    double sum_ = 0.0;
    uint64_t count_ = 0;
};

// min (sign -1) or max (sign 1) in the sort order.
class ExtremeAccumulator : public AggregateAccumulator {
public:
    explicit ExtremeAccumulator(int sign) : sign_(sign) {}
    void update(const PropertyValue &value) override {
        if (value.isNull())
            return;
        // The sign turns the comparison round: for min, 3 against a best of 5 compares negative,
        // times -1 is positive, and 3 takes over. The strict test keeps the first of several equal
        // values. hasValue_ lets the first value in without comparing it to the null that best_
        // starts with.
        if (!hasValue_ || expressions::compareForOrder(value, best_) * sign_ > 0) {
            best_ = value;
            hasValue_ = true;
        }
    }
    PropertyValue result() const override { return best_; }

private:
    int sign_;
    PropertyValue best_;
    bool hasValue_ = false;
};

// Nulls are not collected: collect(x) over an OPTIONAL MATCH miss gives [].
class CollectAccumulator : public AggregateAccumulator {
public:
    // A full list of 64 or more elements is charged for as many again, the room that doubling it
    // would add: at 128 elements, 128 times the element size. Smaller lists grow without a charge
    // here.
    void update(const PropertyValue &value) override {
        if (value.isNull())
            return;
        // The array's growth is charged before it is made, as its elements
        // are when copied in.
        if (values_.size() == values_.capacity() && values_.size() >= 64)
            QueryGuard::chargeCurrent(values_.size() * sizeof(PropertyValue));
        values_.push_back(value);
    }
    PropertyValue result() const override { return PropertyValue(values_); }
    // Hands the list over without copying it, whereas result copies all of it and can be asked
    // again.
    PropertyValue takeResult() override { return PropertyValue(std::move(values_)); }

private:
    PropertyList values_;
};

// Passes each value to the wrapped accumulator the first time it is seen.
class DistinctAccumulator : public AggregateAccumulator {
public:
    explicit DistinctAccumulator(std::unique_ptr<AggregateAccumulator> inner) : inner_(std::move(inner)) {}
    void update(const PropertyValue &value) override {
        // insert reports true only when no equivalent value was in the set. A first null is passed
        // on too, and the inner accumulator ignores it.
        if (seen_.insert(value).second)
            inner_->update(value);
    }
    PropertyValue result() const override { return inner_->result(); }
    PropertyValue takeResult() override { return inner_->takeResult(); }

private:
    std::unique_ptr<AggregateAccumulator> inner_;
    EquivalentValueSet seen_;
};

// Welford's running mean and sum of squared deviations.
class StDevAccumulator : public AggregateAccumulator {
public:
    explicit StDevAccumulator(bool population) : population_(population) {}
    void update(const PropertyValue &value) override {
        if (!takesNumber(value, population_ ? "stDevP" : "stDev"))
            return;
        const double x = asNumber(value);
        ++n_;
        // The order counts: delta uses the mean before this value, the factor in the m2_ line the
        // mean after it. For 2 then 4, the mean goes from 2 to 3 and m2_ becomes (4 - 3) * 2 = 2,
        // so stDev is sqrt(2 / 1) and stDevP is sqrt(2 / 2) = 1.
        const double delta = x - mean_;
        mean_ += delta / static_cast<double>(n_);
        m2_ += (x - mean_) * delta;
    }
    PropertyValue result() const override {
        if (population_)
            return n_ == 0 ? PropertyValue() : PropertyValue(std::sqrt(m2_ / static_cast<double>(n_)));
        // The sample form divides by n - 1, so a single value gives null here, while the
        // population form gives 0 for it.
        return n_ < 2 ? PropertyValue() : PropertyValue(std::sqrt(m2_ / static_cast<double>(n_ - 1)));
    }

private:
    bool population_;
    uint64_t n_ = 0;
    double mean_ = 0.0;
    double m2_ = 0.0;
};

// Both keep the numbers and sort them when asked for the result.
class PercentileAccumulator : public AggregateAccumulator {
public:
    PercentileAccumulator(double percentile, bool continuous) : percentile_(percentile), continuous_(continuous) {}
    void update(const PropertyValue &value) override {
        if (takesNumber(value, continuous_ ? "percentileCont" : "percentileDisc"))
            values_.push_back(value);
    }
    PropertyValue result() const override {
        if (values_.empty())
            return PropertyValue();
        // Sorts a copy, because result is const and more values may follow.
        PropertyList sorted = values_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const PropertyValue &a, const PropertyValue &b) {
            return expressions::compareForOrder(a, b) < 0;
        });
        // For 10, 20, 30, 40 and percentile 0.5 the position is 3 * 0.5 = 1.5, so lo is 1 and hi
        // is 2. The discrete form returns 20, the continuous one 20 + 0.5 * (30 - 20) = 25.
        const double pos = static_cast<double>(sorted.size() - 1) * percentile_;
        const auto lo = static_cast<size_t>(std::floor(pos));
        const auto hi = static_cast<size_t>(std::ceil(pos));
        // A position that falls exactly on an element returns that element with its own type: 1,
        // 2, 3 at 0.5 gives the integer 2.
        if (!continuous_ || lo == hi || hi >= sorted.size())
            return sorted[lo];
        const double a = asNumber(sorted[lo]);
        const double b = asNumber(sorted[hi]);
        return PropertyValue(a + (pos - static_cast<double>(lo)) * (b - a));
    }

private:
    // Expected between 0 and 1, where 0 picks the smallest value and 1 the largest; the position
    // computed in result lies inside the list for that range.
    double percentile_;
    bool continuous_;
    PropertyList values_;
};

} // namespace

// Has to agree with EquivalentValueEqual: two values that are equivalent there must hash alike, or
// the set behind DISTINCT would let a repeat through.
size_t EquivalentValueHash::operator()(const PropertyValue &value) const { return equivalenceHash(value); }

bool EquivalentValueEqual::operator()(const PropertyValue &a, const PropertyValue &b) const {
    return equivalentValues(a, b);
}

namespace {

// percentile matters to the two percentile kinds and is ignored for the others.
std::unique_ptr<AggregateAccumulator> makePlainAccumulator(int32_t kind, double percentile) {
    switch (kind) {
    case AGG_COUNT:
        return std::make_unique<CountAccumulator>();
    case AGG_SUM:
        return std::make_unique<SumAccumulator>();
    case AGG_AVG:
        return std::make_unique<AvgAccumulator>();
    case AGG_MIN:
        return std::make_unique<ExtremeAccumulator>(-1);
    case AGG_MAX:
        return std::make_unique<ExtremeAccumulator>(1);
    case AGG_COLLECT:
        return std::make_unique<CollectAccumulator>();
    case AGG_STDEV:
        return std::make_unique<StDevAccumulator>(false);
    case AGG_STDEVP:
        return std::make_unique<StDevAccumulator>(true);
    case AGG_PERCENTILE_DISC:
        return std::make_unique<PercentileAccumulator>(percentile, false);
    case AGG_PERCENTILE_CONT:
        return std::make_unique<PercentileAccumulator>(percentile, true);
    default:
        // An unknown kind fails while the accumulator is being made, before any value is fed in.
        throw std::invalid_argument("AggregateOperator: unknown aggregate kind " + std::to_string(kind));
    }
}

} // namespace

// DISTINCT applies to every function: sum(DISTINCT x) over 1, 1, 2 is 3.
std::unique_ptr<AggregateAccumulator> makeAccumulator(int32_t kind, bool distinct, double percentile) {
    auto accumulator = makePlainAccumulator(kind, percentile);
    if (distinct)
        return std::make_unique<DistinctAccumulator>(std::move(accumulator));
    return accumulator;
}

} // namespace graph::query::execution::operators
