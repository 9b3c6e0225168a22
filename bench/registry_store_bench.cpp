// A settings load from a large key file: `values` reads of one key file of
// just under 1 MiB (comments, then the values), as a configuration load
// reads the daemon's key, repeated `loads` times. Once right after the file
// was written (each read looks at the file's bytes again) and once the file
// has settled (each read only checks the file's identity). The baseline is
// what one load must cost at least: one read and decode of the file. Last,
// one read of a key file of 100 MB, which the store refuses by its size.
//
//   registry_store_bench [values=30] [loads=20]
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

#include "bench/bench_support.h"
#include "common/file_text.h"
#include "common/registry_store.h"

using namespace brvbench;

namespace {

const QString kKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");

// Seconds per load of all values.
double timeLoads(const brv::RegistryStore &store, int values, int loads) {
    const double start = nowSeconds();
    for (int l = 0; l < loads; ++l)
        for (int v = 0; v < values; ++v)
            if (!store.Read(kKey, QStringLiteral("Value%1").arg(v))) std::printf("value %d missing\n", v);
    return (nowSeconds() - start) / loads;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int values = argc > 1 ? std::atoi(argv[1]) : 30;
    const int loads = argc > 2 ? std::atoi(argv[2]) : 20;
    QTemporaryDir dir;
    brv::RegistryStore store(dir.path());
    const QString file = store.KeyFile(kKey);

    const QByteArray comment = "; " + QByteArray(125, 'c') + "\n";
    QByteArray text = comment.repeated(int((brv::RegistryStore::kMaxKeyFileBytes - 8192) / comment.size()));
    for (int v = 0; v < values; ++v) text += "Value" + QByteArray::number(v) + "=" + QByteArray::number(v) + "\n";
    if (!writeBytes(QFile::encodeName(file), text)) return 1;

    const int rounds = 20;
    double start = nowSeconds();
    for (int i = 0; i < rounds; ++i) {
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return 1;
        const QStringList lines = brv::DecodeFileText(f.readAll()).split(QLatin1Char('\n'));
        if (lines.size() < values) return 1;
    }
    const double baseline = (nowSeconds() - start) / rounds;

    const double fresh = timeLoads(store, values, loads);
    // Past the store's settling time the file's identity alone says it is
    // unchanged.
    QThread::sleep(4);
    const double settled = timeLoads(store, values, loads);

    const QString big = store.KeyFile(QStringLiteral("Software\\Big"));
    {
        QFile f(big);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        const QByteArray block = comment.repeated(8192);
        for (qint64 written = 0; written < 100LL * 1024 * 1024; written += block.size()) f.write(block);
        f.write("BufferSize=9\n");
    }
    start = nowSeconds();
    const bool bigRead = store.Read(QStringLiteral("Software\\Big"), QStringLiteral("BufferSize")).has_value();
    const double refused = nowSeconds() - start;

    std::printf("key file %lld bytes, %d values per load, %d loads\n", static_cast<long long>(text.size()), values,
                loads);
    std::printf("baseline, one read and decode:   %8.3f ms\n", baseline * 1000);
    std::printf("load right after a change:       %8.3f ms (%.2fx baseline)\n", fresh * 1000, fresh / baseline);
    std::printf("load of a settled file:          %8.3f ms (%.2fx baseline)\n", settled * 1000, settled / baseline);
    std::printf("100 MB key file, one read:       %8.3f ms (%s)\n", refused * 1000, bigRead ? "read!" : "refused");
    return 0;
}
