// How long the GUI thread spends on one second of tone and on one
// calculator update (run: build/.../bench/core/core_bench).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <vector>

#include "shared/AmplitudeCalculator.h"
#include "wave16/TForm1.h"
#include "wave16/ToneSynthesis.h"

namespace {

void BM_SynthesizeOneSecond44100(benchmark::State& state) {
    std::vector<std::int16_t> buffer(2 * 44100);
    auto* frames = reinterpret_cast<std::int16_t(*)[2]>(buffer.data());
    const float n = SamplesPerCycle(44100, 1000);
    for (auto _ : state) {
        SynthesizeTone(frames, 44100, n, 32000, true, false);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 44100);
}
BENCHMARK(BM_SynthesizeOneSecond44100)->Unit(benchmark::kMillisecond);

void BM_CalculatorArithmetic(benchmark::State& state) {
    std::int32_t frequency = 16;
    for (auto _ : state) {
        const float t = ThresholdOfHearing(static_cast<float>(frequency));
        const float m = ScaleMultiplier(ModifierFactor(5), DecibelFactor(t));
        benchmark::DoNotOptimize(AmplitudeFor(2000, m));
        frequency = frequency < 18000 ? frequency + 1 : 16;
    }
}
BENCHMARK(BM_CalculatorArithmetic);

// One UpdateAmplitude as the window runs it: reading the three boxes and
// writing the three displays (with the colour check), through a frequency edit.
void BM_UpdateAmplitudeInTheWindow(benchmark::State& state) {
    TForm1 form(nullptr);
    auto* combo = form.findChild<QComboBox*>("FreqCombo");
    const QString texts[] = {QStringLiteral("1000"), QStringLiteral("1001")};
    int i = 0;
    for (auto _ : state) {
        combo->setEditText(texts[i ^= 1]);
    }
    benchmark::DoNotOptimize(form.findChild<QLineEdit*>("AmpEdit")->text());
}
BENCHMARK(BM_UpdateAmplitudeInTheWindow)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
