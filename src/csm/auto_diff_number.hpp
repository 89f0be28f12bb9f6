// AutoDiffNumber: forward-mode automatic differentiation with a dense derivative array,
// used first-order for gradients and nested once (numbers of numbers) for Hessians.
//
// A number carries a value v and the partial derivatives dv/dx_i with respect to n
// independent variables, and every operation applies the chain rule to them. Worked by
// hand: x = 3 seeded as variable 0 of 1 is (3; 1); x * x is (9; 3*1 + 3*1) = (9; 6), and
// ln(x * x) is (ln 9; 6/9). With the value and each derivative being first-order numbers
// themselves, the derivatives of the derivatives are the second derivatives. A number
// with an empty derivative array is a constant: all its partial derivatives are zero,
// and an operation between two constants gives a constant.
//
// Two kinds of operations. The operators (+, -, *, /, log, pow) return new numbers and
// allocate; they are for code that runs once. The in-place primitives (addProduct,
// divideBy, addScaledLogRatio, ...) write into an existing number; the objective's hot
// loops use only these. A derivative array keeps its storage when it is shrunk or
// overwritten and grows only when it must hold more, so workspace numbers stop
// allocating once they have reached their size. Each primitive is overloaded for double,
// which ends the recursion through nested numbers.
#pragma once

#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace calyndra::csm {

// The recursion's base: the same primitives on plain doubles. Parameter names follow
// the operation: acc += c * x * y and so on.
inline double valueOf(double x) { return x; }
inline void setZero(double& x) { x = 0.0; }
inline void assignConstant(double& x, double c) { x = c; }
inline void addTo(double& acc, double x) { acc += x; }
inline void subtractFrom(double& acc, double x) { acc -= x; }
inline void addConstant(double& acc, double c) { acc += c; }
inline void addScaled(double& acc, double c, double x) { acc += c * x; }
inline void scaleBy(double& x, double c) { x *= c; }
inline void multiplyBy(double& x, double y) { x *= y; }
inline void divideBy(double& x, double y) { x /= y; }
inline void addProduct(double& acc, double x, double y) { acc += x * y; }
inline void addScaledProduct(double& acc, double c, double x, double y) { acc += c * (x * y); }
inline void addScaledQuotient(double& acc, double c, double x, double y) { acc += c * (x / y); }
inline void addScaledLogRatio(double& acc, double c, double o, double p) { acc += c * std::log(o / p); }

// Dense array of derivatives whose storage outlives its size: shrinking keeps the
// elements (and, for nested numbers, their own arrays) for the next growth.
template <class V>
class DerivativeArray {
public:
    DerivativeArray() = default;
    DerivativeArray(const DerivativeArray& other)
        : storage_(other.storage_.begin(), other.storage_.begin() + static_cast<std::ptrdiff_t>(other.size_)),
          size_(other.size_) {}
    DerivativeArray(DerivativeArray&&) noexcept = default;
    DerivativeArray& operator=(DerivativeArray&&) noexcept = default;
    DerivativeArray& operator=(const DerivativeArray& other) {
        if (this != &other) {
            reserve(other.size_);
            for (std::size_t i = 0; i < other.size_; ++i) {
                storage_[i] = other.storage_[i];
            }
            size_ = other.size_;
        }
        return *this;
    }
    ~DerivativeArray() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    V& operator[](std::size_t i) { return storage_[i]; }
    const V& operator[](std::size_t i) const { return storage_[i]; }
    V* data() { return storage_.data(); }
    const V* data() const { return storage_.data(); }

    // Size 0; the storage stays.
    void clear() { size_ = 0; }

    // n zeros, reusing the storage.
    void assignZeros(std::size_t n) {
        reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            setZero(storage_[i]);
        }
        size_ = n;
    }

private:
    void reserve(std::size_t n) {
        if (storage_.size() < n) {
            storage_.resize(n);
        }
    }

    std::vector<V> storage_;
    std::size_t size_ = 0;
};

template <class V>
class AutoDiffNumber {
public:
    using ValueType = V;

    // The constant 0.
    AutoDiffNumber() = default;
    // A constant; implicit so that doubles mix with numbers in formulas.
    AutoDiffNumber(double constant) : value_(constant) {}
    // A constant whose value is itself a number (nested numbers only).
    explicit AutoDiffNumber(const V& value) requires(!std::is_same_v<V, double>) : value_(value) {}
    // Independent variable `index` of `count`: value x, derivative 1 at index, 0 elsewhere.
    AutoDiffNumber(const V& x, std::size_t index, std::size_t count) { setVariable(x, index, count); }

    const V& value() const { return value_; }
    V& value() { return value_; }
    const DerivativeArray<V>& derivatives() const { return derivatives_; }
    DerivativeArray<V>& derivatives() { return derivatives_; }
    bool isConstant() const { return derivatives_.empty(); }

    // Overwrites with a constant; the derivative storage stays for the next use.
    void setConstant(double c) {
        assignConstant(value_, c);
        derivatives_.clear();
    }
    void setVariable(const V& x, std::size_t index, std::size_t count) {
        if (index >= count) {
            throw std::invalid_argument("AutoDiffNumber: variable index out of range");
        }
        value_ = x;
        derivatives_.assignZeros(count);
        assignConstant(derivatives_[index], 1.0);
    }

    AutoDiffNumber& operator+=(const AutoDiffNumber& x) {
        addTo(*this, x);
        return *this;
    }
    AutoDiffNumber& operator-=(const AutoDiffNumber& x) {
        subtractFrom(*this, x);
        return *this;
    }
    AutoDiffNumber& operator*=(const AutoDiffNumber& x) {
        multiplyBy(*this, x);
        return *this;
    }
    AutoDiffNumber& operator/=(const AutoDiffNumber& x) {
        divideBy(*this, x);
        return *this;
    }
    AutoDiffNumber& operator*=(double c) {
        scaleBy(*this, c);
        return *this;
    }

private:
    V value_{};
    DerivativeArray<V> derivatives_;
};

namespace detail {

// The number of independent variables of a result with operands a and b: the length
// of whichever carries derivatives; 0 for two constants.
template <class V>
std::size_t derivativeCount(const DerivativeArray<V>& a, const DerivativeArray<V>& b) {
    if (!a.empty() && !b.empty() && a.size() != b.size()) {
        throw std::invalid_argument("AutoDiffNumber: operands differentiated against different numbers of variables");
    }
    return a.empty() ? b.size() : a.size();
}

// Gives acc a derivative array of n entries, zeros if it had none.
template <class V>
void ensureDerivatives(DerivativeArray<V>& acc, std::size_t n) {
    if (acc.empty() && n > 0) {
        acc.assignZeros(n);
    } else if (acc.size() != n && n > 0) {
        throw std::invalid_argument("AutoDiffNumber: operands differentiated against different numbers of variables");
    }
}

template <class V>
void checkDistinct(const AutoDiffNumber<V>& acc, const AutoDiffNumber<V>& x) {
    if (&acc == &x) {
        throw std::invalid_argument("AutoDiffNumber: in-place operation with its own result as operand");
    }
}

// For acc += f(x, y), acc being neither operand: gives acc the operands' number of
// derivatives and returns it; 0, leaving acc as it is, when both are constants.
template <class V>
std::size_t readyForBinary(AutoDiffNumber<V>& acc, const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    const std::size_t n = derivativeCount(x.derivatives(), y.derivatives());
    if (n > 0) {
        checkDistinct(acc, x);
        checkDistinct(acc, y);
        ensureDerivatives(acc.derivatives(), n);
    }
    return n;
}

}  // namespace detail

// Innermost double of a (possibly nested) number.
template <class V>
double valueOf(const AutoDiffNumber<V>& x) {
    return valueOf(x.value());
}

template <class V>
void setZero(AutoDiffNumber<V>& x) {
    x.setConstant(0.0);
}

template <class V>
void assignConstant(AutoDiffNumber<V>& x, double c) {
    x.setConstant(c);
}

// acc += x
template <class V>
void addTo(AutoDiffNumber<V>& acc, const AutoDiffNumber<V>& x) {
    addTo(acc.value(), x.value());
    if (x.isConstant()) {
        return;
    }
    auto& d = acc.derivatives();
    if (d.empty()) {
        d = x.derivatives();
        return;
    }
    detail::derivativeCount(d, x.derivatives());
    for (std::size_t i = 0; i < d.size(); ++i) {
        addTo(d[i], x.derivatives()[i]);
    }
}

// acc -= x
template <class V>
void subtractFrom(AutoDiffNumber<V>& acc, const AutoDiffNumber<V>& x) {
    addScaled(acc, -1.0, x);
}

// acc += c for a constant c: only the innermost value changes.
template <class V>
void addConstant(AutoDiffNumber<V>& acc, double c) {
    addConstant(acc.value(), c);
}

// acc += c * x
template <class V>
void addScaled(AutoDiffNumber<V>& acc, double c, const AutoDiffNumber<V>& x) {
    if (!x.isConstant()) {
        detail::checkDistinct(acc, x);
        auto& d = acc.derivatives();
        detail::ensureDerivatives(d, x.derivatives().size());
        for (std::size_t i = 0; i < d.size(); ++i) {
            addScaled(d[i], c, x.derivatives()[i]);
        }
    }
    addScaled(acc.value(), c, x.value());
}

// x *= c
template <class V>
void scaleBy(AutoDiffNumber<V>& x, double c) {
    scaleBy(x.value(), c);
    auto& d = x.derivatives();
    for (std::size_t i = 0; i < d.size(); ++i) {
        scaleBy(d[i], c);
    }
}

// acc += c * x * y for a constant c. acc must be neither x nor y.
template <class V>
void addScaledProduct(AutoDiffNumber<V>& acc, double c, const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    if (const std::size_t n = detail::readyForBinary(acc, x, y); n > 0) {
        auto& d = acc.derivatives();
        if (!y.isConstant()) {
            for (std::size_t i = 0; i < n; ++i) {
                addScaledProduct(d[i], c, x.value(), y.derivatives()[i]);
            }
        }
        if (!x.isConstant()) {
            for (std::size_t i = 0; i < n; ++i) {
                addScaledProduct(d[i], c, y.value(), x.derivatives()[i]);
            }
        }
    }
    addScaledProduct(acc.value(), c, x.value(), y.value());
}

// acc += x * y, with d(xy) = x dy + y dx. acc must be neither x nor y. The scale 1 is
// exact, so this is bit for bit the unscaled product.
template <class V>
void addProduct(AutoDiffNumber<V>& acc, const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    addScaledProduct(acc, 1.0, x, y);
}

// x *= y, with d(xy) = y dx + x dy taken at the old x. x must not be y.
template <class V>
void multiplyBy(AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    const std::size_t n = detail::derivativeCount(x.derivatives(), y.derivatives());
    if (n > 0) {
        detail::checkDistinct(x, y);
        auto& d = x.derivatives();
        detail::ensureDerivatives(d, n);
        for (std::size_t i = 0; i < n; ++i) {
            multiplyBy(d[i], y.value());
        }
        if (!y.isConstant()) {
            for (std::size_t i = 0; i < n; ++i) {
                addProduct(d[i], x.value(), y.derivatives()[i]);
            }
        }
    }
    multiplyBy(x.value(), y.value());
}

// x /= y, with q = x / y and dq = (dx - q dy) / y. x must not be y.
template <class V>
void divideBy(AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    const std::size_t n = detail::derivativeCount(x.derivatives(), y.derivatives());
    divideBy(x.value(), y.value());
    if (n == 0) {
        return;
    }
    detail::checkDistinct(x, y);
    auto& d = x.derivatives();
    detail::ensureDerivatives(d, n);
    if (!y.isConstant()) {
        for (std::size_t i = 0; i < n; ++i) {
            addScaledProduct(d[i], -1.0, x.value(), y.derivatives()[i]);
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        divideBy(d[i], y.value());
    }
}

// acc += c * x / y on first-order numbers: d(x/y) = (dx - (x/y) dy) / y. Nested numbers
// need it only one level down, where it runs on plain doubles.
template <class V>
void addScaledQuotient(AutoDiffNumber<V>& acc, double c, const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    static_assert(std::is_same_v<V, double>, "addScaledQuotient is needed on first-order numbers only");
    if (const std::size_t n = detail::readyForBinary(acc, x, y); n > 0) {
        auto& d = acc.derivatives();
        const double q = x.value() / y.value();
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = x.isConstant() ? 0.0 : x.derivatives()[i];
            const double dy = y.isConstant() ? 0.0 : y.derivatives()[i];
            d[i] += c * ((dx - q * dy) / y.value());
        }
    }
    addScaledQuotient(acc.value(), c, x.value(), y.value());
}

// acc += c * ln(o / p) for a positive constant o: d = -c dp / p.
template <class V>
void addScaledLogRatio(AutoDiffNumber<V>& acc, double c, double o, const AutoDiffNumber<V>& p) {
    if (!p.isConstant()) {
        detail::checkDistinct(acc, p);
        auto& d = acc.derivatives();
        const std::size_t n = p.derivatives().size();
        detail::ensureDerivatives(d, n);
        for (std::size_t i = 0; i < n; ++i) {
            addScaledQuotient(d[i], -c, p.derivatives()[i], p.value());
        }
    }
    addScaledLogRatio(acc.value(), c, o, p.value());
}

// The operators: each result is a new number.

template <class V>
AutoDiffNumber<V> operator-(const AutoDiffNumber<V>& x) {
    AutoDiffNumber<V> r = x;
    scaleBy(r, -1.0);
    return r;
}

template <class V>
AutoDiffNumber<V> operator+(const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    AutoDiffNumber<V> r = x;
    addTo(r, y);
    return r;
}

template <class V>
AutoDiffNumber<V> operator-(const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    AutoDiffNumber<V> r = x;
    subtractFrom(r, y);
    return r;
}

template <class V>
AutoDiffNumber<V> operator*(const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    AutoDiffNumber<V> r = x;
    multiplyBy(r, y);
    return r;
}

template <class V>
AutoDiffNumber<V> operator/(const AutoDiffNumber<V>& x, const AutoDiffNumber<V>& y) {
    AutoDiffNumber<V> r = x;
    divideBy(r, y);
    return r;
}

template <class V>
AutoDiffNumber<V> operator+(const AutoDiffNumber<V>& x, double c) {
    AutoDiffNumber<V> r = x;
    addConstant(r, c);
    return r;
}
template <class V>
AutoDiffNumber<V> operator+(double c, const AutoDiffNumber<V>& x) {
    return x + c;
}
template <class V>
AutoDiffNumber<V> operator-(const AutoDiffNumber<V>& x, double c) {
    return x + (-c);
}
template <class V>
AutoDiffNumber<V> operator-(double c, const AutoDiffNumber<V>& x) {
    return -x + c;
}
template <class V>
AutoDiffNumber<V> operator*(double c, const AutoDiffNumber<V>& x) {
    AutoDiffNumber<V> r = x;
    scaleBy(r, c);
    return r;
}
template <class V>
AutoDiffNumber<V> operator*(const AutoDiffNumber<V>& x, double c) {
    return c * x;
}
template <class V>
AutoDiffNumber<V> operator/(const AutoDiffNumber<V>& x, double c) {
    return x / AutoDiffNumber<V>(c);
}
template <class V>
AutoDiffNumber<V> operator/(double c, const AutoDiffNumber<V>& x) {
    return AutoDiffNumber<V>(c) / x;
}

// Natural logarithm: d ln x = dx / x.
template <class V>
AutoDiffNumber<V> log(const AutoDiffNumber<V>& x) {
    using std::log;
    AutoDiffNumber<V> r(log(x.value()));
    if (!x.isConstant()) {
        auto& d = r.derivatives();
        d = x.derivatives();
        for (std::size_t i = 0; i < d.size(); ++i) {
            divideBy(d[i], x.value());
        }
    }
    return r;
}

// Power with a constant exponent: d x^c = c x^(c-1) dx.
template <class V>
AutoDiffNumber<V> pow(const AutoDiffNumber<V>& x, double c) {
    using std::pow;
    AutoDiffNumber<V> r(pow(x.value(), c));
    if (!x.isConstant()) {
        V factor = pow(x.value(), c - 1.0);
        scaleBy(factor, c);
        auto& d = r.derivatives();
        d = x.derivatives();
        for (std::size_t i = 0; i < d.size(); ++i) {
            multiplyBy(d[i], factor);
        }
    }
    return r;
}

}  // namespace calyndra::csm
