// LINEAR11 and LINEAR16 conversions: worked values in both directions, the
// rounding and sign edges, out-of-range values, NaN and random round trips;
// the unsigned LINEAR16 reading of PMBus devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "ravlon/PMBusFloatConverter.h"

namespace Korvane::Ravlon {
namespace {

using C = PMBusFloatConverter;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Exponent N of a LINEAR11 word and its mantissa Y, read independently of the
// converter.
int wordExponent(std::uint32_t w) {
    const int n = static_cast<int>((w >> 11) & 0x1F);
    return n >= 16 ? n - 32 : n;
}
int wordMantissa(std::uint32_t w) {
    const int y = static_cast<int>(w & 0x7FF);
    return y >= 1024 ? y - 2048 : y;
}

struct Linear11Case {
    float input;
    std::uint32_t word;
    double readBack;
};

TEST(Linear11, WorkedValuesEncodeAndReadBack) {
    const Linear11Case cases[] = {
        {0.0f, 0x8000, 0.0},
        {-0.0f, 0x8000, 0.0},
        {1.0f, 0xBA00, 1.0},
        {-1.0f, 0xB400, -1.0},  // mantissa -1024 at N=-10, not -512 at N=-9
        {0.5f, 0xB200, 0.5},
        {3.3f, 0xC34D, 3.30078125},
        {12.0f, 0xD300, 12.0},
        {-0.25f, 0xA400, -0.25},
        {100.0f, 0xEB20, 100.0},
        {1023.0f, 0x03FF, 1023.0},
        {1023.4f, 0x0A00, 1024.0},  // already needs exponent 1
        {1024.0f, 0x0A00, 1024.0},
        {-1024.0f, 0x0400, -1024.0},
        {0.000001f, 0x8000, 0.0},
        {33521664.0f, 0x7BFF, 33521664.0},
        {-33554432.0f, 0x7C00, -33554432.0},
    };
    for (const Linear11Case& c : cases) {
        const std::uint32_t w = C::float2unsigned(c.input);
        EXPECT_EQ(w, c.word) << c.input;
        EXPECT_EQ(C::unsigned2literal(c.word), c.readBack) << c.input;
    }
}

TEST(Linear11, RoundsHalfAwayFromZeroAtTheEdgesOfSignAndRange) {
    const Linear11Case cases[] = {
        // 1 + 2^-10 scales to 512.5 at N=-9: rounds up to 513.
        {1.0009765625f, 0xBA01, 513.0 / 512},
        // The negative twin scales to -512.5 and rounds to -513.
        {-1.0009765625f, 0xBDFF, -513.0 / 512},
        // Just below half a step away from 513 at N=-9: rounds down.
        {1.0009765f, 0xBA00, 1.0},
        // The smallest magnitudes that do not round to the zero word.
        {0x1p-17f, 0x8001, 0x1p-16},
        {-0x1p-17f, 0x87FF, -0x1p-16},
        {0x1.fffffep-18f, 0x8000, 0.0},
        {-0x1.fffffep-18f, 0x8000, 0.0},
        // The next float above 1023 no longer fits mantissa 1023 at N=0.
        {1023.00006103515625f, 0x0A00, 1024.0},
        // -1024.5 needs N=1, where -512.25 rounds to -512.
        {-1024.5f, 0x0E00, -1024.0},
        // -0.3 stays negative: mantissa -614 at N=-11.
        {-0.3f, 0xAD9A, -614.0 / 2048},
    };
    for (const Linear11Case& c : cases) {
        EXPECT_EQ(C::float2unsigned(c.input), c.word) << c.input;
        EXPECT_EQ(C::unsigned2literal(c.word), c.readBack) << c.input;
    }
}

TEST(Linear11, SaturatesBeyondTheRangeAndMapsNanToTheZeroWord) {
    struct Case {
        float input;
        std::uint32_t word;
    };
    const Case cases[] = {
        {33521666.0f, 0x7BFF},  // the next float above the largest positive value
        {33554432.0f, 0x7BFF},
        {1e30f, 0x7BFF},
        {std::numeric_limits<float>::max(), 0x7BFF},
        {kInf, 0x7BFF},
        {-33554436.0f, 0x7C00},  // the next float below the most negative value
        {-1e30f, 0x7C00},
        {std::numeric_limits<float>::lowest(), 0x7C00},
        {-kInf, 0x7C00},
        {kNan, 0x8000},
        {-kNan, 0x8000},
        {std::numeric_limits<float>::denorm_min(), 0x8000},
        {-std::numeric_limits<float>::denorm_min(), 0x8000},
    };
    for (const Case& c : cases) EXPECT_EQ(C::float2unsigned(c.input), c.word) << c.input;
}

TEST(Linear11, DecodingIgnoresBitsAbove15) {
    EXPECT_EQ(C::unsigned2literal(0x1BA00), 1.0);
    EXPECT_EQ(C::unsigned2literal(0xFFFF0400), -1024.0);
    EXPECT_EQ(C::unsigned2literal(0x80007BFF), 33521664.0);
    EXPECT_EQ(C::unsigned2literal(0xFFFF87FF), -0x1p-16);
}

// Random inputs spread over every binade of the range: decode of encode stays
// within half a step, and the exponent is the finest at which the mantissa
// fits (at the next finer exponent it would not).
TEST(Linear11, RandomRoundTripsStayWithinHalfAStepAtTheFinestExponent) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<float> significand(1.0f, 2.0f);
    std::uniform_int_distribution<int> binade(-20, 25);
    std::bernoulli_distribution negative(0.5);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        float x = std::ldexp(significand(rng), binade(rng));
        if (negative(rng)) x = -x;
        if (x > 33521664.0f || x < -33554432.0f) continue;
        const std::uint32_t w = C::float2unsigned(x);
        ASSERT_EQ(w & 0xFFFF0000u, 0u) << x;
        const int n = wordExponent(w);
        const double step = std::ldexp(1.0, n);
        ASSERT_LE(std::fabs(C::unsigned2literal(w) - x), step / 2) << x;
        const int y = wordMantissa(w);
        ASSERT_TRUE(y == 0 || (y < 0) == (x < 0)) << x;
        if (n > -16) {
            const double finer = std::fabs(static_cast<double>(x)) * 2.0 / step;
            ASSERT_GT(finer, x < 0 ? 1024.0 : 1023.0) << x;
        }
        ++checked;
    }
    EXPECT_GT(checked, 150000);
}

// Inputs at the edge of each binade (1023 * 2^k and -1024 * 2^k, whose limit
// is a power of two, and the floats beside them) take the exponent that trying
// every scale from 2^16 down to 2^-15 against the limit would give.
TEST(Linear11, ExponentAgreesWithTryingEveryScaleAtTheBinadeEdges) {
    constexpr int kNone = 99;
    const auto searched = [](float x) {
        const double numerator = x < 0 ? -1024.0 : 1023.0;
        const auto limit = static_cast<float>(numerator / static_cast<double>(x));
        for (int e = 16; e >= -15; --e) {
            if (std::ldexp(1.0, e) <= static_cast<double>(limit)) return -e;
        }
        return kNone;
    };
    int checked = 0;
    for (int k = -20; k <= 26; ++k) {
        for (const double edge : {1023.0, -1024.0}) {
            const auto x0 = static_cast<float>(std::ldexp(edge, k));
            for (const float x : {std::nextafter(x0, 0.0f), x0, std::nextafter(x0, 2 * x0)}) {
                const int n = searched(x);
                if (n == kNone) continue;  // saturates: covered above
                EXPECT_EQ(wordExponent(C::float2unsigned(x)), n) << x;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 200);
}

struct Linear16Case {
    float input;
    std::uint32_t voutMode;
    std::uint32_t mantissa;
    double readBack;
};

TEST(Linear16, WorkedValuesEncodeAndReadBack) {
    const Linear16Case cases[] = {
        {1.2f, 0x17, 0x266, 1.19921875},
        {1.2f, 0x14, 0x1333, 4915.0 / 4096},
        {1.2f, 0x97, 0x266, 1.19921875},  // mode bits play no part
        {-1.5f, 0x1F, 0xFFFFFFFD, -1.5},  // 32-bit two's complement of -3
        {2.5f, 0x00, 3, 3.0},
        {-2.5f, 0x00, 0xFFFFFFFD, -3.0},
        {-0.3f, 0x00, 0, 0.0},
        {0.0f, 0x17, 0, 0.0},
        {-0.0f, 0x17, 0, 0.0},
        {32767.0f, 0x00, 0x7FFF, 32767.0},
        {-32768.0f, 0x00, 0xFFFF8000, -32768.0},
        {1.0f, 0x0F, 0, 0.0},          // N = 15: far below half a step
        {49152.0f, 0x0F, 2, 65536.0},  // 1.5 steps of 2^15 round up to 2
    };
    for (const Linear16Case& c : cases) {
        EXPECT_EQ(C::float2unsigned(c.input, c.voutMode), c.mantissa) << c.input;
        EXPECT_EQ(C::LinearToUnsigned(c.input, c.voutMode), c.mantissa) << c.input;
        EXPECT_EQ(C::unsigned2linear(c.mantissa, c.voutMode), c.readBack) << c.input;
    }
}

// The mantissa comes back as computed, wider than 16 bits where it must be:
// the word 10.0 V needs at exponent -12 is 0xA000, not a saturated 0x7FFF.
TEST(Linear16, MantissasAreNeitherClampedNorMasked) {
    struct Case {
        float input;
        std::uint32_t voutMode;
        std::uint32_t mantissa;
    };
    const Case cases[] = {
        {10.0f, 0x14, 0xA000},
        {48.0f, 0x16, 0xC000},
        {40000.0f, 0x00, 0x9C40},
        {-40000.0f, 0x00, 0xFFFF63C0},
        {32767.5f, 0x00, 0x8000},       // rounds to 32768
        {-32768.5f, 0x00, 0xFFFF7FFF},  // rounds to -32769
        {100.0f, 0x17, 0xC800},         // 51200 at N=-9
        {-100.0f, 0x97, 0xFFFF3800},
        {70000.0f, 0x00, 0x11170},  // beyond 16 bits: not cut to 0x1170
        {1e30f, 0x10, 0x7FFFFFFF},  // beyond 32 bits the result pins
        {-1e30f, 0x10, 0x80000000},
        {kInf, 0x00, 0x7FFFFFFF},
        {-kInf, 0x0F, 0x80000000},
        {kNan, 0x17, 0},
        {-kNan, 0x00, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::float2unsigned(c.input, c.voutMode), c.mantissa) << c.input;
        EXPECT_EQ(C::LinearToUnsigned(c.input, c.voutMode), c.mantissa) << c.input;
    }
}

TEST(Linear16, DecodingReadsBit15AsTheSignAndBits4To0AsTheExponent) {
    struct Case {
        std::uint32_t mantissa;
        std::uint32_t exponent;
        double value;
    };
    const Case cases[] = {
        {0xA000, 0x14, -6.0},  // not 10.0
        {0x12345, 0x17, 0x2345 / 512.0},
        {0x266, 0xFFFFFFF7, 1.19921875},  // a sign-extended exponent
        {0x7FFF, 0x0F, 32767.0 * 32768.0},
        {0x8000, 0x10, -0.5},
        {0xFFFF, 0xE0, -1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::unsigned2linear(c.mantissa, c.exponent), c.value) << c.mantissa;
    }
}

TEST(Linear16, RandomRoundTripsStayWithinHalfAStep) {
    std::mt19937 rng(77);
    std::uniform_int_distribution<std::uint32_t> voutMode(0, 0xFF);
    std::uniform_real_distribution<double> scaled(-32768.0, 32767.0);
    for (int i = 0; i < 200000; ++i) {
        const std::uint32_t mode = voutMode(rng);
        const int n = static_cast<int>(mode & 0x1F) >= 16 ? static_cast<int>(mode & 0x1F) - 32
                                                          : static_cast<int>(mode & 0x1F);
        const double step = std::ldexp(1.0, n);
        const auto x = static_cast<float>(scaled(rng) * step);
        const std::uint32_t m = C::float2unsigned(x, mode);
        ASSERT_EQ(m, C::float2unsigned(x, mode & 0x1F)) << x;
        // In-range mantissas keep their 32-bit two's complement form.
        const auto v = static_cast<std::int32_t>(m);
        ASSERT_TRUE(v >= -32768 && v <= 32767) << x;
        ASSERT_LE(std::fabs(C::unsigned2linear(m, mode) - x), step / 2) << x;
    }
}

// The reading of PMBus devices: the mantissa is unsigned.
TEST(Linear16Unsigned, DecodingReadsSixteenUnsignedBitsAndTheExponentOnly) {
    struct Case {
        std::uint32_t word;
        std::uint32_t voutMode;
        double value;
    };
    const Case cases[] = {
        {0xA000, 0x14, 10.0},  // the signed reading gives -6.0
        {0xC000, 0x16, 48.0},
        {0x266, 0x17, 1.19921875},
        {0x266, 0x97, 1.19921875},  // mode bits are not looked at
        {0x12345, 0x17, 0x2345 / 512.0},
        {0xFFFF, 0x00, 65535.0},
        {0xFFFF, 0x0F, 65535.0 * 32768.0},
        {0x8000, 0x10, 0.5},
        {0x0000, 0x1F, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::decodeLinear16Unsigned(c.word, c.voutMode), c.value) << c.word;
    }
}

TEST(Linear16Unsigned, EncodingRoundsHalfAwayFromZeroAndRefusesWhatNoWordCarries) {
    constexpr std::uint16_t kUntouched = 0xBEEF;
    constexpr double kDoubleInf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::uint32_t voutMode;
        bool encodes;
        std::uint16_t word;
    };
    const Case cases[] = {
        {10.0, 0x14, true, 0xA000},
        {48.0, 0x16, true, 0xC000},
        {1.2, 0x17, true, 0x266},
        {1.2, 0x97, true, 0x266},
        {2.5, 0x00, true, 3},
        {2.4999, 0x00, true, 2},
        {65535.0, 0x00, true, 0xFFFF},
        {65535.49, 0x00, true, 0xFFFF},
        {15.999755859375, 0x14, true, 0xFFFF},  // 0xFFFF / 4096
        {15.9998779296875, 0x14, false, 0},     // 65535.5 / 4096 rounds up to 0x10000
        {-0.3, 0x00, true, 0},                  // rounds to zero
        {0.49999999999999994, 0x00, true, 0},   // below half a step, though x + 0.5 rounds to 1.0
        {-0.0, 0x17, true, 0},
        {65535.5, 0x00, false, 0},
        {16.0, 0x14, false, 0},
        {-0.5, 0x00, false, 0},
        {-1.0, 0x17, false, 0},
        {1e300, 0x00, false, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0x17, false, 0},
        {kDoubleInf, 0x00, false, 0},
        {-kDoubleInf, 0x00, false, 0},
    };
    for (const Case& c : cases) {
        std::uint16_t word = kUntouched;
        EXPECT_EQ(C::encodeLinear16Unsigned(c.value, c.voutMode, word), c.encodes) << c.value;
        EXPECT_EQ(word, c.encodes ? c.word : kUntouched) << c.value;
    }
}

TEST(Linear16Unsigned, EveryWordRoundTripsAtEveryExponent) {
    for (std::uint32_t mode = 0; mode < 0x20; ++mode) {
        for (std::uint32_t w = 0; w <= 0xFFFF; ++w) {
            std::uint16_t back = 0;
            ASSERT_TRUE(C::encodeLinear16Unsigned(C::decodeLinear16Unsigned(w, mode), mode, back))
                << w << " / " << mode;
            ASSERT_EQ(back, w) << mode;
        }
    }
}

TEST(SignExtend, ExtendsOrClearsFromTheSignBitUp) {
    struct Case {
        std::uint32_t u;
        std::int32_t length;
        std::uint32_t result;
    };
    const Case cases[] = {
        {0x17, 5, 0xFFFFFFF7},
        {0x0F, 5, 0x0F},
        {0xFFFFFF0F, 5, 0x0F},  // bits above the field are cleared
        {0xFFFFFF17, 5, 0xFFFFFFF7},
        {0x400, 11, 0xFFFFFC00},
        {0x3FF, 11, 0x3FF},
        {0x1, 1, 0xFFFFFFFF},
        {0x2, 1, 0x0},
        {0x40000000, 31, 0xC0000000},
        {0x80000000, 31, 0x0},
        {0x17, 0, 0x17},
        {0x17, -3, 0x17},
        {0x80000001, 32, 0x80000001},
        {0x80000001, 40, 0x80000001},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(C::signExtend(c.u, c.length), c.result) << c.u << " / " << c.length;
    }
}

}  // namespace
}  // namespace Korvane::Ravlon
