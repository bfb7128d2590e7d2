/*
 * Cuts incoming audio into half-overlapping blocks and turns each into a spectrum. For each band
 * it sums the bins outside the slot around the centre and scales that sum up to the whole band.
 * Block powers accumulate under a lock into running sums. A Mark snapshots those sums, and
 * levelsSince() subtracts two snapshots and averages over the blocks between them in dB; latest()
 * reports the last block on its own.
 */
#include "check/procedure/RoomBandMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace check {

namespace {

// About a third of a second a block: long enough for a few bins inside the
// narrowest band beside its slot, short enough to follow a passing noise.
std::size_t blockSizeFor(double sampleRate) {
    // The smallest power of two from 256 up that covers a third of a second: at 48000 Hz that is
    // 16384, about 0.34 s.
    std::size_t size = 256;
    while (double(size) < sampleRate / 3.0) size *= 2;
    return size;
}

double toDb(double meanSquare) {
    // A full-scale sine's mean square is 1/2.
    if (meanSquare <= 0) return -std::numeric_limits<double>::infinity();
    // e.g. a mean square of 0.005 reads 10·log10(0.01) = -20 dB.
    return 10.0 * std::log10(2.0 * meanSquare);
}

}  // namespace

RoomBandMeter::RoomBandMeter(double sampleRate, const std::vector<int>& frequenciesHz)
    : bands_(roomBandsFor(frequenciesHz, sampleRate / 2)),
      sampleRate_(sampleRate),
      spectrum_(blockSizeFor(sampleRate)),
      block_(spectrum_.size()),
      blockPower_(bands_.size()),
      power_(bands_.size()) {
    const double binHz = sampleRate / double(spectrum_.size());
    const std::size_t lastBin = spectrum_.size() / 2;
    for (const RoomBand& band : bands_) {
        BandBins b;
        // Band edges are rounded inward, so each bin counted lies inside the band; both edges are
        // clamped to the Nyquist bin.
        b.first = std::min(lastBin, std::size_t(std::ceil(band.lowHz / binHz)));
        b.last = std::min(lastBin, std::size_t(std::floor(band.highHz / binHz)));
        const auto centre = std::size_t(std::lround(band.centreHz / binHz));
        // The slot is clamped at bin 0 so a low centre cannot wrap below zero; a slot reaching
        // past the band just removes nothing there.
        b.slotFirst = centre > kToneSlotBins ? centre - kToneSlotBins : 0;
        b.slotLast = centre + kToneSlotBins;
        std::size_t kept = 0;
        for (std::size_t k = b.first; k <= b.last; ++k)
            if (k < b.slotFirst || k > b.slotLast) ++kept;
        const std::size_t all = b.last >= b.first ? b.last - b.first + 1 : 0;
        // e.g. at 2.93 Hz a bin, the 1000 Hz band spans bins 305–383 (79). The slot 333–349
        // removes 17, leaving 62 kept, so scale is 1.27 and share is 0.78. With no kept bins,
        // scale is 0 and the band reads -infinity.
        b.scale = kept > 0 ? double(all) / double(kept) : 0;
        b.share = all > 0 ? double(kept) / double(all) : 0;
        bins_.push_back(b);
    }
}

double RoomBandMeter::blockSeconds() const { return double(spectrum_.size()) / sampleRate_; }

double RoomBandMeter::stepSeconds() const { return blockSeconds() / 2; }

double RoomBandMeter::measuredShare(std::size_t band) const { return bins_.at(band).share; }

void RoomBandMeter::feed(const float* samples, std::size_t count) {
    const std::size_t step = block_.size() / 2;
    while (count > 0) {
        const std::size_t taken = std::min(count, block_.size() - filled_);
        std::copy_n(samples, taken, block_.begin() + std::ptrdiff_t(filled_));
        filled_ += taken;
        samples += taken;
        count -= taken;
        if (filled_ < block_.size()) break;
        measureBlock();
        // The second half starts the next block.
        std::copy(block_.begin() + std::ptrdiff_t(step), block_.end(), block_.begin());
        // e.g. with 16384-sample blocks, the first block ends after 16384 samples and every later
        // one after 8192 more.
        filled_ = block_.size() - step;
    }
}

void RoomBandMeter::measureBlock() {
    float peak = 0;
    for (const float s : block_) peak = std::max(peak, std::fabs(s));
    // Silence is judged on the raw peak, so a block reads silent only if every sample lies under
    // the level.
    const bool silent = peak < DigitalSilenceLevel;
    const std::vector<double>& power = spectrum_.of(block_.data());
    for (std::size_t b = 0; b < bins_.size(); ++b) {
        const BandBins& band = bins_[b];
        double sum = 0;
        for (std::size_t k = band.first; k <= band.last; ++k)
            if (k < band.slotFirst || k > band.slotLast) sum += power[k];
        // Silent blocks add zero power but are still counted, so they pull down the mean over a
        // window that also holds loud blocks.
        blockPower_[b] = silent ? 0.0 : sum * band.scale;
    }
    // The spectrum work happens outside the lock; only the update of the shared sums holds it.
    std::lock_guard lock(mutex_);
    for (std::size_t b = 0; b < power_.size(); ++b) power_[b] += blockPower_[b];
    latest_ = blockPower_;
    latestSilent_ = silent;
    ++blocks_;
    if (silent) ++silentBlocks_;
}

RoomLevels RoomBandMeter::latest() const {
    std::lock_guard lock(mutex_);
    RoomLevels levels;
    if (blocks_ == 0) return levels;
    levels.blocks = 1;
    levels.silent = latestSilent_;
    for (const double p : latest_)
        levels.bandDb.push_back(latestSilent_ ? -std::numeric_limits<double>::infinity() : toDb(p));
    return levels;
}

RoomBandMeter::Mark RoomBandMeter::mark() const {
    std::lock_guard lock(mutex_);
    return {blocks_, silentBlocks_, power_};
}

std::uint64_t RoomBandMeter::blocks() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

RoomLevels RoomBandMeter::levelsSince(const Mark& from) const {
    const Mark now = mark();
    RoomLevels levels;
    levels.blocks = now.blocks - from.blocks;
    if (levels.blocks == 0) return levels;
    // The window is silent only when every block between the marks was.
    levels.silent = now.silentBlocks - from.silentBlocks == levels.blocks;
    for (std::size_t b = 0; b < now.power.size(); ++b) {
        // A default Mark has an empty power vector, so its sums count as 0; max(0, …) keeps
        // rounding from yielding a negative mean.
        const double before = b < from.power.size() ? from.power[b] : 0.0;
        levels.bandDb.push_back(
            levels.silent ? -std::numeric_limits<double>::infinity()
                          : toDb(std::max(0.0, now.power[b] - before) / double(levels.blocks)));
    }
    return levels;
}

}  // namespace check
