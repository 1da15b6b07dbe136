// Hashes a 2 GiB file of pseudo-random bytes the way the model store checks a download and
// prints the ratio to sha256sum on the same file.
//
// The digest is the store's own function (zelmor::sha256OfFile with its 8 MiB chunks).
#include "Sha256.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// The program fills a temporary file from Random, has both digest functions hash it once untimed,
// and goes on only if they agree. Each round then times storeDigest and sha256sumDigest in turn,
// and the ratio comes from the two medians. An empty optional stands for a failed digest, so it
// never equals the first one and ends the run. Exit code 2 means the setup failed, 1 that a digest
// failed or differed.
constexpr qint64 digestChunk = 8 * 1024 * 1024;

// As the store does it.
std::optional<QString> storeDigest(const QString& path) { return zelmor::sha256OfFile(path, digestChunk); }

std::optional<QString> sha256sumDigest(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("sha256sum"), {path});
    // Without the -1 the wait would give up after 30 s, which a large file can exceed. It also
    // returns false if the program never started.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    // The output is the digest, then the file name; 256 bits make 64 hex digits.
    return QString::fromLatin1(p.readAllStandardOutput().left(64));
}

// xoshiro256**: fast enough that writing the file is bound by the disk, not the generator.
struct Random {
    std::uint64_t s[4];
    explicit Random(std::uint64_t seed) {
        // Spreads one seed over the state with splitmix64. Its mixing is one-to-one, so the four
        // words differ and cannot all be zero, a state the generator would never leave.
        for (std::uint64_t& x : s) {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            x = z ^ (z >> 31);
        }
    }
    // k must be 1 to 63, as a shift by 64 is undefined.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        const std::uint64_t out = rotl(s[1] * 5, 7) * 9;
        // Taken before s[1] changes below; the order of these updates is part of the generator.
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return out;
    }
};

// Needs at least one value; main ensures it by refusing repeats <= 0. {1, 2, 3, 4} gives 2.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // atoll makes the product 64-bit: 2048 MiB is 2147483648 bytes, one more than a 32-bit int
    // holds. Text that is no number gives 0 and ends in the usage message.
    const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 2048) * 1024 * 1024;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
    if (size <= 0 || repeats <= 0) {
        std::fprintf(stderr, "usage: %s [MIB=2048] [REPEATS=3]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir(QStringLiteral("/tmp/zelmor-models-bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a temporary folder in /tmp\n");
        return 2;
    }
    struct statvfs fs {};
    if (::statvfs("/tmp", &fs) != 0 || qint64(fs.f_bavail) * qint64(fs.f_frsize) < size + 1024LL * 1024 * 1024) {
        std::fprintf(stderr, "not enough free space in /tmp for a %lld MiB file and 1 GiB to spare\n",
                     (long long)(size >> 20));
        return 2;
    }

    const QString path = dir.filePath(QStringLiteral("model.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 2;
        }
        Random random(20240601);
        QByteArray block(digestChunk, Qt::Uninitialized);
        for (qint64 written = 0; written < size;) {
            auto* words = reinterpret_cast<std::uint64_t*>(block.data());
            for (qsizetype i = 0; i < block.size() / 8; ++i) words[i] = random.next();
            // The last block is cut to fit: 10 MiB is written as 8 and then 2.
            const qint64 n = std::min<qint64>(block.size(), size - written);
            if (file.write(block.constData(), n) != n) {
                std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
                return 2;
            }
            written += n;
        }
        // A late write error shows here, whereas the destructor that closes the file could not
        // report it.
        if (!file.flush()) return 2;
    }

    // Untimed passes of both sides: the file is then in the page cache for every timed run, and
    // their digests must agree.
    const std::optional<QString> ours = storeDigest(path);
    const std::optional<QString> theirs = sha256sumDigest(path);
    if (!ours || !theirs || *ours != *theirs) {
        std::fprintf(stderr, "digests differ or failed: store %s, sha256sum %s\n", qPrintable(ours.value_or("none")),
                     qPrintable(theirs.value_or("none")));
        return 1;
    }

    using clock = std::chrono::steady_clock;
    auto since = [](clock::time_point from) { return std::chrono::duration<double>(clock::now() - from).count(); };
    std::vector<double> store, reference;
    for (int r = 0; r < repeats; ++r) {
        clock::time_point t = clock::now();
        if (storeDigest(path) != ours) return 1;
        store.push_back(since(t));
        t = clock::now();
        // This time includes starting the process and reading its output, which weighs more on a
        // small file.
        if (sha256sumDigest(path) != ours) return 1;
        reference.push_back(since(t));
    }
    const double s = median(store);
    const double ref = median(reference);
    // Speeds count in units of 10^6 bytes, the size in MiB: 2048 MiB in 2 s prints as 1074 MB/s. A
    // ratio above 1 means the store is slower.
    std::printf("SHA-256 of %lld MiB: store (8 MiB chunks) %.2f s (%.0f MB/s); sha256sum %.2f s (%.0f MB/s); "
                "ratio %.2f (target <= 1.1); medians of %d\n",
                (long long)(size >> 20), s, double(size) / s / 1e6, ref, double(size) / ref / 1e6, s / ref, repeats);
    return 0;
}
