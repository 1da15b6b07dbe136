#include "Convolution.h"

#include <cblas.h>

#include <algorithm>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// The transforms and copies around the products are plain loops; on processors with 256-bit
// vectors a second copy of them uses those (same operations in the same order, so the same results).
// Not under ThreadSanitizer: the copy's resolver runs before the sanitizer's runtime is set up,
// and its instrumented code crashes the program at its start.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define ZELMOR_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define ZELMOR_WIDE_VECTORS
#endif

namespace zelmor::diarization {

namespace {

// Scratch kept per thread, so that a window's many convolutions reuse the same memory.
struct Scratch {
    std::vector<float> columns, transformed, products, rows, strided;
};

Scratch& scratch() {
    static thread_local Scratch s;
    return s;
}

}  // namespace

void releaseConvolutionScratch() { scratch() = Scratch{}; }

namespace {

float* sized(std::vector<float>& v, std::size_t count) {
    if (v.size() < count) v.resize(count);
    return v.data();
}

void gemm(int64_t m, int64_t n, int64_t k, const float* a, int64_t lda, const float* b, int64_t ldb, float* c,
          int64_t ldc) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, int(m), int(n), int(k), 1.0f, a, int(lda), b, int(ldb), 0.0f,
                c, int(ldc));
}

// Column matrices of a block of output positions at a time (each row one input channel and kernel
// tap), copied a run of an output row at a time, then one product per block.
ZELMOR_WIDE_VECTORS
void convolveByColumns(const ConvShape& s, const float* x, const float* w, const float* bias, bool relu, float* out,
                       const float* residual) {
    const int64_t ho = s.outHeight(), wo = s.outWidth(), plane = ho * wo;
    const int64_t h = s.height, wd = s.width;
    const int64_t cg = s.channels / s.group, mg = s.outChannels / s.group;
    const int64_t kh = s.kernelH, kw = s.kernelW;
    const int64_t kSize = cg * kh * kw;
    const bool direct = kh == 1 && kw == 1 && s.strideH == 1 && s.strideW == 1 && s.padTop == 0 && s.padLeft == 0 &&
                        s.padBottom == 0 && s.padRight == 0;
    const int64_t block =
        std::max<int64_t>(1, std::min<int64_t>(plane, (int64_t(1) << 20) / std::max<int64_t>(kSize, 1)));
    float* columns = direct ? nullptr : sized(scratch().columns, std::size_t(kSize * block));
    for (int64_t b = 0; b < s.batch; ++b) {
        for (int64_t g = 0; g < s.group; ++g) {
            const float* input = x + (b * s.channels + g * cg) * h * wd;
            const float* weights = w + g * mg * kSize;
            float* output = out + (b * s.outChannels + g * mg) * plane;
            if (direct) {
                gemm(mg, plane, kSize, weights, kSize, input, plane, output, plane);
                continue;
            }
            for (int64_t p0 = 0; p0 < plane; p0 += block) {
                const int64_t nb = std::min(block, plane - p0);
                for (int64_t ci = 0; ci < cg; ++ci) {
                    const float* channel = input + ci * h * wd;
                    for (int64_t i = 0; i < kh; ++i) {
                        for (int64_t j = 0; j < kw; ++j) {
                            float* row = columns + ((ci * kh + i) * kw + j) * nb;
                            // Output columns ox whose input column ox * stride + shift lies inside.
                            const int64_t shift = j * s.dilationW - s.padLeft;
                            const int64_t lo = shift >= 0 ? 0 : (-shift + s.strideW - 1) / s.strideW;
                            const int64_t hi =
                                wd - shift <= 0 ? 0 : std::min(wo, (wd - shift + s.strideW - 1) / s.strideW);
                            for (int64_t q = 0; q < nb;) {
                                const int64_t p = p0 + q;
                                const int64_t oy = p / wo, ox0 = p % wo;
                                const int64_t ox1 = std::min(wo, ox0 + (nb - q));
                                float* dst = row + q - ox0;  // dst[ox] for ox in [ox0, ox1)
                                const int64_t iy = oy * s.strideH - s.padTop + i * s.dilationH;
                                if (iy < 0 || iy >= h) {
                                    std::fill(dst + ox0, dst + ox1, 0.0f);
                                } else {
                                    const int64_t a = std::clamp(lo, ox0, ox1);
                                    const int64_t e = std::clamp(hi, a, ox1);
                                    std::fill(dst + ox0, dst + a, 0.0f);
                                    std::fill(dst + e, dst + ox1, 0.0f);
                                    const float* src = channel + iy * wd + shift;
                                    if (s.strideW == 1) {
                                        if (e > a) std::memcpy(dst + a, src + a, std::size_t(e - a) * sizeof(float));
                                    } else {
                                        for (int64_t ox = a; ox < e; ++ox) dst[ox] = src[ox * s.strideW];
                                    }
                                }
                                q += ox1 - ox0;
                            }
                        }
                    }
                }
                gemm(mg, nb, kSize, weights, kSize, columns, nb, output + p0, plane);
            }
        }
    }
    if (bias || relu || residual)
        for (int64_t b = 0; b < s.batch; ++b)
            for (int64_t o = 0; o < s.outChannels; ++o) {
                float* p = out + (b * s.outChannels + o) * plane;
                const float v = bias ? bias[o] : 0.0f;
                if (residual) {
                    const float* r = residual + (b * s.outChannels + o) * plane;
                    for (int64_t k = 0; k < plane; ++k) p[k] = relu ? std::max(p[k] + v + r[k], 0.0f) : p[k] + v + r[k];
                } else if (relu) {
                    for (int64_t k = 0; k < plane; ++k) p[k] = std::max(p[k] + v, 0.0f);
                } else {
                    for (int64_t k = 0; k < plane; ++k) p[k] += v;
                }
            }
}

// The 1-D Winograd F(4, 3) transforms, each applied to whole runs of tiles at once:
// six inputs of a tile to its six transformed values,
ZELMOR_WIDE_VECTORS
void inputTransform(const float* __restrict d0, const float* __restrict d1, const float* __restrict d2,
                    const float* __restrict d3, const float* __restrict d4, const float* __restrict d5,
                    float* __restrict r0, float* __restrict r1, float* __restrict r2, float* __restrict r3,
                    float* __restrict r4, float* __restrict r5, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float a = d1[i], b = d2[i], c = d3[i], e = d4[i];
        r0[i] = 4.0f * d0[i] - 5.0f * b + e;
        r1[i] = -4.0f * (a + b) + c + e;
        r2[i] = 4.0f * (a - b) - c + e;
        r3[i] = 2.0f * (c - a) - b + e;
        r4[i] = 2.0f * (a - c) - b + e;
        r5[i] = 4.0f * a - 5.0f * c + d5[i];
    }
}

// and six products of a tile back to its four outputs.
ZELMOR_WIDE_VECTORS
void outputTransform(const float* __restrict m0, const float* __restrict m1, const float* __restrict m2,
                     const float* __restrict m3, const float* __restrict m4, const float* __restrict m5,
                     float* __restrict y0, float* __restrict y1, float* __restrict y2, float* __restrict y3,
                     int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const float sum12 = m1[i] + m2[i], diff12 = m1[i] - m2[i];
        const float sum34 = m3[i] + m4[i], diff34 = m3[i] - m4[i];
        y0[i] = m0[i] + sum12 + sum34;
        y1[i] = diff12 + 2.0f * diff34;
        y2[i] = sum12 + 4.0f * sum34;
        y3[i] = diff12 + 8.0f * diff34 + m5[i];
    }
}

// Winograd F(4x4, 3x3): each 4x4 output tile from a 6x6 input tile, with the sums over input
// channels done as 36 matrix products. Both 2-D transforms are two passes of the 1-D ones, the
// first along each row (tiles side by side) and the second across rows (contiguous runs of
// tiles). Tiles are taken a band of tile rows at a time so that the transformed data stays in cache.
constexpr int tileOut = 4, tileIn = 6, tileValues = tileIn * tileIn;

// Interleaves the four output runs of `tiles` whole tiles into an output row, adding the bias and
// the residual row when given and clamping when `relu`.
ZELMOR_WIDE_VECTORS
void finishRow(const float* __restrict g, int64_t stride, int64_t tiles, float bias, const float* __restrict residual,
               bool relu, float* __restrict y) {
    const float* g0 = g;
    const float* g1 = g + stride;
    const float* g2 = g + 2 * stride;
    const float* g3 = g + 3 * stride;
    const float floor = relu ? 0.0f : -std::numeric_limits<float>::infinity();
    int64_t t = 0;
#if defined(__SSE2__)
    // Four tiles at a time: a 4 x 4 transpose turns four runs into four whole tiles.
    const __m128 vb = _mm_set1_ps(bias), vf = _mm_set1_ps(floor);
    for (; t + 4 <= tiles; t += 4) {
        __m128 r0 = _mm_loadu_ps(g0 + t), r1 = _mm_loadu_ps(g1 + t), r2 = _mm_loadu_ps(g2 + t),
               r3 = _mm_loadu_ps(g3 + t);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        __m128 v[4] = {r0, r1, r2, r3};
        for (int k = 0; k < 4; ++k) {
            __m128 sum = _mm_add_ps(v[k], vb);
            if (residual) sum = _mm_add_ps(sum, _mm_loadu_ps(residual + tileOut * (t + k)));
            _mm_storeu_ps(y + tileOut * (t + k), _mm_max_ps(sum, vf));
        }
    }
#endif
    for (; t < tiles; ++t) {
        const float* r = residual ? residual + tileOut * t : nullptr;
        float* o = y + tileOut * t;
        const float v[4] = {g0[t], g1[t], g2[t], g3[t]};
        for (int k = 0; k < 4; ++k) o[k] = std::max(v[k] + bias + (r ? r[k] : 0.0f), floor);
    }
}

ZELMOR_WIDE_VECTORS
void convolveWinograd(const ConvShape& s, const float* x, const float* u, const float* bias, bool relu, float* out,
                      const float* residual) {
    const int64_t c = s.channels, m = s.outChannels, h = s.height, w = s.width;
    const int64_t tilesY = (h + tileOut - 1) / tileOut, tilesX = (w + tileOut - 1) / tileOut;
    const int64_t paddedW = tileOut * tilesX + 2;
    const int64_t budget = int64_t(1) << 20;  // floats of transformed input and products per band
    const int64_t bandRows = std::clamp<int64_t>(budget / (tileValues * (c + m) * tilesX), 1, tilesY);
    Scratch& sc = scratch();
    float* transformed = sized(sc.transformed, std::size_t(tileValues * c * bandRows * tilesX));
    float* products = sized(sc.products, std::size_t(tileValues * m * bandRows * tilesX));
    // A padded input row, then the row pass of six rows (6 x 6 runs of tiles), then for the
    // output the pass across rows (4 x 6 runs) and one output row of whole tiles.
    float* scratchRows = sized(sc.rows, std::size_t(paddedW + tileValues * tilesX + 24 * tilesX + tileOut * tilesX));
    float* padded = scratchRows;
    float* rowPass = padded + paddedW;
    float* acrossPass = rowPass + tileValues * tilesX;
    float* outRow = acrossPass + 24 * tilesX;  // one part tile
    float* strided = sized(sc.strided, std::size_t(tileIn * tilesX + tileOut));
    auto run = [&](float* base, int k) { return base + k * tilesX; };

    for (int64_t b = 0; b < s.batch; ++b) {
        const float* input = x + b * c * h * w;
        float* output = out + b * m * h * w;
        const float* added = residual ? residual + b * m * h * w : nullptr;
        for (int64_t ty0 = 0; ty0 < tilesY; ty0 += bandRows) {
            const int64_t band = std::min(bandRows, tilesY - ty0);
            const int64_t tiles = band * tilesX;
            for (int64_t ci = 0; ci < c; ++ci) {
                const float* channel = input + ci * h * w;
                // Row passes of six input rows, as pointers so that the two rows a tile row shares
                // with the next are passed on rather than computed again.
                float* rows[tileIn];
                for (int k = 0; k < tileIn; ++k) rows[k] = rowPass + k * tileIn * tilesX;
                for (int64_t ty = ty0; ty < ty0 + band; ++ty) {
                    int first = 0;
                    if (ty > ty0) {
                        float* spare[4] = {rows[0], rows[1], rows[2], rows[3]};
                        rows[0] = rows[4];
                        rows[1] = rows[5];
                        for (int k = 0; k < 4; ++k) rows[2 + k] = spare[k];
                        first = 2;
                    }
                    // Row pass: rows[k][j] holds, for input row k of the tile, value j of every tile.
                    for (int k = first; k < tileIn; ++k) {
                        const int64_t iy = tileOut * ty + k - 1;
                        float* dst = rows[k];
                        if (iy < 0 || iy >= h) {
                            std::fill(dst, dst + tileIn * tilesX, 0.0f);
                            continue;
                        }
                        padded[0] = 0.0f;
                        std::memcpy(padded + 1, channel + iy * w, std::size_t(w) * sizeof(float));
                        std::fill(padded + 1 + w, padded + paddedW, 0.0f);
                        // Four phases of the row, so that the transform reads contiguously: column j
                        // of tile tx is phase j of tx, and columns 4 and 5 are phases 0 and 1 of tx + 1.
                        for (int q = 0; q < tileOut; ++q) {
                            float* g = strided + q * (tilesX + 1);
                            const int64_t count = q < 2 ? tilesX + 1 : tilesX;
                            for (int64_t tx = 0; tx < count; ++tx) g[tx] = padded[tileOut * tx + q];
                        }
                        const float* p0 = strided;
                        const float* p1 = strided + (tilesX + 1);
                        const float* p2 = strided + 2 * (tilesX + 1);
                        const float* p3 = strided + 3 * (tilesX + 1);
                        inputTransform(p0, p1, p2, p3, p0 + 1, p1 + 1, run(dst, 0), run(dst, 1), run(dst, 2),
                                       run(dst, 3), run(dst, 4), run(dst, 5), tilesX);
                    }
                    // Pass across rows, straight into the product inputs: value (a, j) of channel ci.
                    const int64_t base = (ty - ty0) * tilesX;
                    for (int j = 0; j < tileIn; ++j) {
                        auto src = [&](int k) { return rows[k] + j * tilesX; };
                        auto dst = [&](int a) { return transformed + ((a * tileIn + j) * c + ci) * tiles + base; };
                        inputTransform(src(0), src(1), src(2), src(3), src(4), src(5), dst(0), dst(1), dst(2), dst(3),
                                       dst(4), dst(5), tilesX);
                    }
                }
            }
            for (int k = 0; k < tileValues; ++k)
                gemm(m, tiles, c, u + k * m * c, c, transformed + k * c * tiles, tiles, products + k * m * tiles,
                     tiles);
            for (int64_t o = 0; o < m; ++o) {
                const float bv = bias ? bias[o] : 0.0f;
                for (int64_t ty = ty0; ty < ty0 + band; ++ty) {
                    const int64_t base = (ty - ty0) * tilesX;
                    // Across rows: acrossPass[i * 6 + j] is output row i of the tile, before the row pass.
                    for (int j = 0; j < tileIn; ++j) {
                        auto src = [&](int a) { return products + ((a * tileIn + j) * m + o) * tiles + base; };
                        auto dst = [&](int i) { return acrossPass + (i * tileIn + j) * tilesX; };
                        outputTransform(src(0), src(1), src(2), src(3), src(4), src(5), dst(0), dst(1), dst(2), dst(3),
                                        tilesX);
                    }
                    for (int i = 0; i < tileOut; ++i) {
                        const int64_t oy = tileOut * ty + i;
                        if (oy >= h) break;
                        const float* sp = acrossPass + i * tileIn * tilesX;
                        float* g = strided;
                        outputTransform(sp, sp + tilesX, sp + 2 * tilesX, sp + 3 * tilesX, sp + 4 * tilesX,
                                        sp + 5 * tilesX, g, g + tilesX, g + 2 * tilesX, g + 3 * tilesX, tilesX);
                        float* y = output + (o * h + oy) * w;
                        const float* r = added ? added + (o * h + oy) * w : nullptr;
                        // Whole tiles straight into the row; a part tile at the end through outRow.
                        const int64_t whole = w / tileOut;
                        finishRow(g, tilesX, whole, bv, r, relu, y);
                        if (whole < tilesX) {
                            const int64_t rest = w - whole * tileOut;
                            for (int q = 0; q < tileOut; ++q) outRow[q] = g[q * tilesX + whole];
                            for (int64_t k = 0; k < rest; ++k) {
                                const float v = outRow[k] + bv + (r ? r[whole * tileOut + k] : 0.0f);
                                y[whole * tileOut + k] = relu ? std::max(v, 0.0f) : v;
                            }
                        }
                    }
                }
            }
        }
    }
}

}  // namespace

int64_t ConvShape::outHeight() const {
    return (height + padTop + padBottom - dilationH * (kernelH - 1) - 1) / strideH + 1;
}

int64_t ConvShape::outWidth() const {
    return (width + padLeft + padRight - dilationW * (kernelW - 1) - 1) / strideW + 1;
}

bool takesWinograd(const ConvShape& s) {
    // With very few input channels the products are too thin to gain anything.
    return s.kernelH == 3 && s.kernelW == 3 && s.strideH == 1 && s.strideW == 1 && s.dilationH == 1 &&
           s.dilationW == 1 && s.padTop == 1 && s.padLeft == 1 && s.padBottom == 1 && s.padRight == 1 && s.group == 1 &&
           s.channels >= 4 && s.height >= 1 && s.width >= 1;
}

std::vector<float> winogradWeights(const float* weights, int64_t outChannels, int64_t channels) {
    // G g G^T, with G the F(4, 3) kernel transform.
    auto kernelTransform = [](double g0, double g1, double g2, double* t) {
        t[0] = g0 / 4.0;
        t[1] = -(g0 + g1 + g2) / 6.0;
        t[2] = -(g0 - g1 + g2) / 6.0;
        t[3] = g0 / 24.0 + g1 / 12.0 + g2 / 6.0;
        t[4] = g0 / 24.0 - g1 / 12.0 + g2 / 6.0;
        t[5] = g2;
    };
    std::vector<float> u(std::size_t(tileValues * outChannels * channels));
    for (int64_t o = 0; o < outChannels; ++o)
        for (int64_t ci = 0; ci < channels; ++ci) {
            const float* g = weights + (o * channels + ci) * 9;
            double columns[3][tileIn];  // G applied down each kernel column
            for (int j = 0; j < 3; ++j) kernelTransform(g[j], g[3 + j], g[6 + j], columns[j]);
            for (int a = 0; a < tileIn; ++a) {
                double values[tileIn];
                kernelTransform(columns[0][a], columns[1][a], columns[2][a], values);
                for (int q = 0; q < tileIn; ++q)
                    u[std::size_t(((a * tileIn + q) * outChannels + o) * channels + ci)] = float(values[q]);
            }
        }
    return u;
}

void convolve(const ConvShape& shape, const float* x, const float* weights, const float* winograd, const float* bias,
              bool relu, float* out, const float* residual) {
    if (!takesWinograd(shape)) {
        convolveByColumns(shape, x, weights, bias, relu, out, residual);
        return;
    }
    std::vector<float> own;
    if (!winograd) {
        own = winogradWeights(weights, shape.outChannels, shape.channels);
        winograd = own.data();
    }
    convolveWinograd(shape, x, winograd, bias, relu, out, residual);
}

}  // namespace zelmor::diarization
