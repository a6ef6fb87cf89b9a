// Comparisons of vectors and matrices within a tolerance, shared by the math tests.
#pragma once

#include <cmath>
#include <string>
#include <gtest/gtest.h>

#include "common/Math.h"

// For failure messages only: std::to_string prints six decimals, so {1, 2} gives "(1.000000,
// 2.000000)" and two values that differ by less can read the same.
inline std::string VecText(const float* v, int n) {
    std::string s = "(";
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(v[i]);
    return s + ")";
}

inline testing::AssertionResult ArraysNear(const float* actual, const float* expected, int n, float tolerance) {
    for (int i = 0; i < n; i++) {
        // Negated so that a NaN on either side fails, since every comparison with NaN is false. A
        // tolerance of 0 asks for equal values, with -0 equal to 0.
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance)) {
            return testing::AssertionFailure() << "element " << i << ": " << VecText(actual, n) << " vs "
                                               << VecText(expected, n) << " (tolerance " << tolerance << ")";
        }
    }
    return testing::AssertionSuccess();
}

// The list sets how many elements are compared, so actual must hold at least that many.
inline testing::AssertionResult VecNear(const float* actual, std::initializer_list<float> expected, float tolerance) {
    return ArraysNear(actual, expected.begin(), static_cast<int>(expected.size()), tolerance);
}

inline testing::AssertionResult IsIdentity(const matrix_t m, float tolerance) {
    matrix_t identity;
    MatrixIdentity(identity);
    return ArraysNear(m, identity, 16, tolerance);
}

// |actual - expected| <= relative * |expected|
inline testing::AssertionResult RelativeNear(double actual, double expected, double relative) {
    // With expected 0 the limit is 0 too, and only an exact 0 passes.
    if (std::fabs(actual - expected) <= relative * std::fabs(expected)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << actual << " vs " << expected << " (relative error "
                                       << std::fabs(actual - expected) / std::fabs(expected) << ")";
}
