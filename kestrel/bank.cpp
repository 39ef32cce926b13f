#include "kestrel/bank.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

namespace kestrel {

namespace {

// 2^(1/24) − 1: a quarter-tone, the narrowest tolerance for "the same
// frequency" whatever the width.
constexpr double QUARTER_TONE = 0.029302236643492074;
// Added to the score of a candidate that a sounding voice is already on, so
// that the selection does not flip between near-equal candidates.
constexpr double HYSTERESIS = 0.15;
// A tiny share of the source amplitude breaks ties between equal levels.
constexpr double AMPLITUDE_SCORE = 1e-4;
// Candidates weaker than this are dropped.
constexpr double LEAST_LEVEL = 0.001;
// A candidate needs this much peak strength to start a voice.
constexpr double LEAST_START_STRENGTH = 0.25;
// A stealing candidate must beat the victim's level by this much.
constexpr double STEAL_MARGIN = 0.15;
// The voice gain reached for a candidate of level 1.
constexpr double GAIN_PER_LEVEL = 4.0;
// A releasing voice goes idle below this gain.
constexpr double IDLE_GAIN = 0.004;
// Releasing at the shortest Decay: −60 dB in 150 ms. A steal fades out in
// 10 ms.
constexpr double RELEASE_SECONDS = Controls::SHORTEST_DECAY;
constexpr double FADE_SECONDS = 0.01;
// A change of k glides with a 10 ms time constant, and at most the whole of
// Width's range (a factor of 20) in 40 ms.
constexpr double DAMPING_GLIDE_SECONDS = 0.01;
constexpr double DAMPING_GLIDE_RANGE_SECONDS = 0.04;
constexpr double WIDTH_RANGE_RATIO = 20.0;
// The taper toward Nyquist starts at 0.25 fs and reaches 0 at 0.42 fs.
constexpr double TAPER_START = 0.25;
constexpr double TAPER_END = 0.42;
// Glides cover 30 % of the remaining distance per control period, at most a
// tenth of a semitone.
constexpr double GLIDE_RATE = 0.3;
constexpr double LARGEST_GLIDE_STEP = std::numbers::ln2 / 120.0;
// A tracker steers its voice only after this many crossings and below this
// jitter (scaled up above 880 Hz, where the estimate is coarser).
constexpr std::uint32_t RELIABLE_CROSSINGS = 5;
constexpr double JITTER_LIMIT = 300000.0;
constexpr double JITTER_REFERENCE_HZ = 880.0;
// Tracker filter damping from the peak spacing, kept within these bounds.
constexpr double TRACKER_SPACING_SHARE = 0.3;
constexpr double TRACKER_LEAST_DAMPING = 0.02;
constexpr double TRACKER_MOST_DAMPING = 0.25;
// Holding: the state is regulated toward amplitude × 0.25 / k (which comes
// out at amplitude × 0.25 before the gain); a silent state is kicked with a
// thousandth of that; the regulation step is at most 0.05.
constexpr double HOLD_TARGET_SHARE = 0.25;
constexpr double HOLD_SILENT = 1e-6;
constexpr double HOLD_KICK = 0.001;
constexpr double HOLD_LIMIT = 0.05;
// A released ring held within this share of its energy keeps its damping;
// it is regulated every RELEASE_PERIODS control periods.
constexpr double HOLD_BAND = 0.02;
constexpr std::uint64_t RELEASE_PERIODS = 4;

constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// e^s for |s| at most a glide step (ln 2 / 120): its series to s⁶, whose
// remainder is below 1e-19 of the result there, in independent parts so
// that it takes a few multiplications' time.
double small_exp(double s) {
    const double s2 = s * s;
    const double s4 = s2 * s2;
    return (1.0 + s) + s2 * (1.0 / 2.0 + s * (1.0 / 6.0)) +
           s4 * ((1.0 / 24.0 + s * (1.0 / 120.0)) + s2 * (1.0 / 720.0));
}

// The index of the value nearest to r at a distance below tol, the first on
// ties, passing over those `skip` names; NONE when there is none. Values in
// increasing order (as peaks and candidates normally come) are looked at
// only within reach, found by bisection, in the same order, which picks the
// same one.
template <class Value, class Skip>
std::size_t nearest_within(std::size_t n, const Value& value, double r, double tol, bool increasing,
                           const Skip& skip) {
    std::size_t first = 0;
    if (increasing) {
        // The first value not below r by tol or more.
        std::size_t high = n;
        while (first < high) {
            const std::size_t mid = first + (high - first) / 2;
            if (value(mid) >= r || r - value(mid) < tol) {
                high = mid;
            } else {
                first = mid + 1;
            }
        }
    }
    std::size_t best = NONE;
    double best_distance = 0.0;
    for (std::size_t i = first; i < n; ++i) {
        const double difference = value(i) - r;
        if (increasing && difference >= tol) break;
        if (skip(i)) continue;
        const double d = std::fabs(difference);
        if (d < tol && (best == NONE || d < best_distance)) {
            best = i;
            best_distance = d;
        }
    }
    return best;
}

// For nearest_within where every value may be taken.
constexpr auto SKIP_NONE = [](std::size_t) { return false; };

template <class Value>
bool increasing(std::size_t n, const Value& value) {
    for (std::size_t i = 1; i < n; ++i) {
        if (!(value(i - 1) <= value(i))) return false;
    }
    return true;
}

double tracker_damping(double spacing, double frequency) {
    return std::clamp(TRACKER_SPACING_SHARE * spacing / frequency, TRACKER_LEAST_DAMPING, TRACKER_MOST_DAMPING);
}

}  // namespace

// ---- construction and controls ------------------------------------------------

Bank::Bank(std::size_t max_peaks, std::size_t longest_grid, double sample_rate)
    : filters_(lanes_, sample_rate, 1000.0),
      max_peaks_(max_peaks),
      candidates_(longest_grid + 2 * max_peaks),
      scores_(candidates_.size()),
      order_(candidates_.size()),
      claimed_(candidates_.size()),
      counts_(candidates_.size()),
      snapper_(longest_grid),
      spacing_(max_peaks),
      peak_claims_(max_peaks),
      fs_(sample_rate),
      k_glide_coefficient_(1.0 - std::exp(-static_cast<double>(CONTROL_PERIOD) /
                                          std::max(DAMPING_GLIDE_SECONDS * sample_rate, static_cast<double>(CONTROL_PERIOD)))),
      k_glide_limit_(std::log(WIDTH_RANGE_RATIO) * static_cast<double>(CONTROL_PERIOD) /
                     std::max(DAMPING_GLIDE_RANGE_SECONDS * sample_rate, static_cast<double>(CONTROL_PERIOD))),
      decay_(0.0),  // set with the controls below
      fade_factor_(1.0 / (FADE_SECONDS * sample_rate)) {
    // Not a number: no frequency's logarithm is known yet.
    tracker_log_of_.fill(std::numeric_limits<double>::quiet_NaN());
    trackers_.reserve(TRACKERS);
    for (std::size_t t = 0; t < TRACKERS; ++t) trackers_.emplace_back(sample_rate);
    use_isa(zel::widest_isa());
    set_controls(Controls(static_cast<float>(sample_rate)));
    for (std::size_t v = 0; v < VOICES; ++v) silence(v);
}

void Bank::use_isa(zel::Isa isa) {
    mono_loop_ = voice_loop(false, isa);
    stereo_loop_ = voice_loop(true, isa);
    tracker_lanes_.use_isa(isa);
    filters_.use_isa(isa);
}

void Bank::set_controls(const Controls& c) {
    gain_a_ = c.gain_a;
    gain_b_ = c.gain_b;
    ratio_a_ = c.ratio_a;
    ratio_b_ = c.ratio_b;
    resonance_factor_ = c.resonance_factor;
    focus_ = c.focus;
    tilt_ = c.tilt;
    k_target_ = c.k;
    // The first controls (and any k that cannot be glided from) take hold
    // at once; later ones glide, one step each control period.
    if (!(k_ > 0.0) || !(k_target_ > 0.0) || !std::isfinite(k_) || !std::isfinite(k_target_)) {
        apply_damping(k_target_);
    }
    hold_ = c.hold;
    confirmation_frames_ = c.confirmation_frames;
    set_decay(c);
    if (attack_ != c.attack_coefficient || release_ != c.release_coefficient) {
        attack_ = c.attack_coefficient;
        release_ = c.release_coefficient;
        for (std::size_t v = 0; v < VOICES; ++v) {
            if (voices_[v].status == VoiceStatus::Sounding) set_status(v, VoiceStatus::Sounding);
        }
    }
}

void Bank::set_decay(const Controls& c) {
    // The shortest Decay is the release the effect always had, exactly.
    const bool sustain = c.freeze || c.decay_seconds > RELEASE_SECONDS;
    double decay = std::exp(-std::log(1000.0) / (RELEASE_SECONDS * fs_));
    // A sounding voice's ring falls at Decay's rate at the slowest; frozen,
    // at the rate of the longest Decay short of Freeze, so that it still
    // has some damping while its partial may drive it.
    const double ring_seconds = c.freeze ? Controls::LONGEST_DECAY : c.decay_seconds;
    const double per_sample = std::log(1000.0) / (ring_seconds * fs_);
    if (c.freeze) {
        decay = 1.0;
    } else if (sustain) {
        decay = std::exp(-per_sample);
    }
    sustain_ = sustain;
    ring_fall_ = std::exp(-2.0 * per_sample * static_cast<double>(CONTROL_PERIOD));
    ring_damping_ = std::tanh(per_sample);
    if (decay != decay_) {
        decay_ = decay;
        for (std::size_t v = 0; v < VOICES; ++v) {
            if (voices_[v].status == VoiceStatus::Releasing) set_status(v, VoiceStatus::Releasing);
        }
    }
}

void Bank::apply_damping(double k) {
    k_ = k;
    k_floor_ = k / 4.0;
    lanes_.scale = 0.5 * k;
}

void Bank::glide_damping() {
    if (k_ == k_target_) return;
    const double remaining = std::log(k_target_ / k_);
    const double step = std::clamp(remaining * k_glide_coefficient_, -k_glide_limit_, k_glide_limit_);
    if (!std::isfinite(remaining) || std::fabs(remaining) < 1e-6 || std::fabs(step) >= std::fabs(remaining)) {
        apply_damping(k_target_);
    } else {
        apply_damping(k_ * std::exp(step));
    }
}

double Bank::tolerance(double f) const { return std::max(k_ / 2.0, QUARTER_TONE) * f; }

// ---- voice status ------------------------------------------------------------

void Bank::set_status(std::size_t v, VoiceStatus status) {
    voices_[v].status = status;
    const bool sounding = status == VoiceStatus::Sounding;
    lanes_.rise(v) = sounding ? attack_ : 0.0;
    lanes_.fall(v) = sounding ? release_ : 0.0;
    lanes_.multiplier(v) = status == VoiceStatus::Releasing ? decay_ : 1.0;
    lanes_.negative_fade(v) = status == VoiceStatus::Stealing ? -voices_[v].fade_step : 0.0;
    // A stolen voice ends at no positive gain: below the smallest normal
    // number (with denormals flushed, as during processing, the same as
    // "at or below 0").
    lanes_.floor(v) = status == VoiceStatus::Releasing  ? IDLE_GAIN
                : status == VoiceStatus::Stealing ? std::numeric_limits<double>::min()
                                                  : 0.0;
    const std::size_t block = v / VoiceLanes::WIDTH;
    bool running = false;
    for (std::size_t u = VoiceLanes::WIDTH * block; u < VoiceLanes::WIDTH * (block + 1); ++u) {
        running |= voices_[u].status != VoiceStatus::Idle;
    }
    if (running) {
        lanes_.running_blocks |= 1u << block;
    } else {
        lanes_.running_blocks &= ~(1u << block);
    }
}

void Bank::set_gain_target(std::size_t v, double target) { lanes_.target(v) = target; }

void Bank::silence(std::size_t v) {
    lanes_.gain(v) = 0.0;
    for (auto& floor : ring_floor_) floor[v] = 0.0;
    voices_[v].holding = false;
    filters_.rest(v);
    set_status(v, VoiceStatus::Idle);
}

void Bank::settle_transitions() {
    // The voices whose release or steal just ended are those with a gain
    // below their floor (the loop set it to 0); every other voice's gain is
    // at or above its floor.
    for (std::size_t v = 0; v < VOICES; ++v) {
        if (!(lanes_.gain(v) < lanes_.floor(v))) continue;
        Voice& voice = voices_[v];
        if (voice.status == VoiceStatus::Releasing) {
            silence(v);
        } else if (voice.status == VoiceStatus::Stealing) {
            const Candidate pending = voice.pending;
            start(v, pending, voice.pending_link);
        }
    }
}

void Bank::start(std::size_t v, const Candidate& candidate, Link link) {
    Voice& voice = voices_[v];
    voice.link = link;
    voice.ratio.set(candidate.ratio);
    voice.grid_frequency.set(candidate.grid_frequency);
    voice.frequency.set(candidate.frequency);
    voice.target_frequency = voice.frequency;
    voice.misses = 0;
    for (std::size_t c = 0; c < VoiceFilters::CHANNELS; ++c) {
        filters_.clear_state(c, v);
        ring_floor_[c][v] = 0.0;
    }
    filters_.set_voice_frequency(v, voice.frequency.value);
    for (std::size_t c = 0; c < VoiceFilters::CHANNELS; ++c) filters_.set_damping(c, v, k_);
    lanes_.gain(v) = 0.0;
    set_gain_target(v, GAIN_PER_LEVEL * candidate.level);
    voice.level = candidate.level;
    voice.amplitude = candidate.amplitude;
    voice.hold_until = sample_count_ + hold_;
    voice.started_at = sample_count_;
    voice.holding = false;
    set_status(v, VoiceStatus::Sounding);
}

void Bank::steal(std::size_t v, const Candidate& candidate, Link link) {
    Voice& voice = voices_[v];
    voice.fade_step = std::max(lanes_.gain(v), 1e-6) * fade_factor_;
    voice.pending = candidate;
    voice.pending_link = link;
    voice.level = candidate.level;
    voice.stolen_at = sample_count_;
    set_status(v, VoiceStatus::Stealing);
}

// ---- trackers -------------------------------------------------------------------

void Bank::start_tracker(std::size_t t, double frequency, double spacing) {
    trackers_[t].start(frequency, tracker_damping(spacing, frequency));
    active_trackers_ |= 1u << t;
}

void Bank::stop_tracker(std::size_t t) {
    trackers_[t].deactivate();
    active_trackers_ &= ~(1u << t);
}

Link Bank::tracker_for(std::size_t peak, std::span<const zel::Peak> peaks) {
    catch_up_trackers();
    if (!(focus_ > 0.0)) return {};
    if (peak >= std::min(peaks.size(), max_peaks_)) return {};
    PeakClaim& claim = peak_claims_[peak];
    if (claim.claimed) return {true, claim.tracker};
    for (std::size_t t = 0; t < TRACKERS; ++t) {
        if (trackers_[t].active()) continue;
        start_tracker(t, peaks[peak].frequency, spacing_[peak]);
        claim = {true, static_cast<std::uint32_t>(t)};
        return {true, static_cast<std::uint32_t>(t)};
    }
    return {};
}

// ---- the frame procedure ------------------------------------------------------------

void Bank::add_candidate(double f, std::size_t peak, const zel::Peak& p, double group_gain, double ratio) {
    if (!(group_gain > 0.0)) return;
    // A product at or below 0 Hz (a peak estimated at the very bottom of the
    // spectrum) cannot be rung and would poison the tilt's logarithm.
    if (!(f > 0.0)) return;
    double taper = 1.0;
    const double taper_start = TAPER_START * fs_;
    if (f > taper_start) {
        const double taper_end = TAPER_END * fs_;
        if (!(f < taper_end)) return;
        taper = 0.5 + 0.5 * std::cos(std::numbers::pi * (f - taper_start) / (taper_end - taper_start));
        if (!(taper > 0.0)) return;
    }
    const double tilt = std::pow(10.0, std::log2(f / 1000.0) * tilt_ / 20.0);
    const double level = taper * std::min(1.0, group_gain * static_cast<double>(p.strength) * tilt);
    if (!(level > LEAST_LEVEL)) return;
    candidates_[candidate_count_++] = Candidate{
        .frequency = f,
        .level = level,
        .amplitude = p.amplitude,
        .grid_frequency = f,
        .detected_frequency = f,
        .peak_index = peak,
        .strength = p.strength,
        .ratio = ratio,
    };
}

void Bank::merge_candidates() {
    if (candidate_count_ == 0) return;
    std::size_t last = 0;
    for (std::size_t i = 1; i < candidate_count_; ++i) {
        Candidate& kept = candidates_[last];
        const Candidate& next = candidates_[i];
        const double fp = kept.frequency, fc = next.frequency;
        if (tolerance(fp) > fc - fp) {
            const double lp = kept.level, lc = next.level;
            const double mean = (fc * lc + fp * lp) / (lc + lp);
            kept.frequency = mean;
            kept.grid_frequency = mean;
            kept.detected_frequency = mean;
            kept.amplitude = std::max(kept.amplitude, next.amplitude);
            kept.strength = std::max(kept.strength, next.strength);
            if (lp < lc) {
                kept.peak_index = next.peak_index;
                kept.ratio = next.ratio;
            }
            kept.level = std::max(lp, lc);
        } else {
            candidates_[++last] = next;
        }
    }
    candidate_count_ = last + 1;
}

void Bank::frame(std::span<const zel::Peak> peaks, std::span<const double> grid) {
    // Trackers are started, stopped and read below.
    catch_up_trackers();
    const std::span<const zel::Peak> used = peaks.first(std::min(peaks.size(), max_peaks_));
    measure_spacing(used);
    gather_candidates(used);
    shape_candidates(grid);
    score_candidates();
    favour_sounding_candidates();
    select_candidates();
    match_trackers(used);
    count_persistence();
    match_voices(used);
    start_voices(used);
    release_unfollowed_trackers();
    remember_selection();
}

void Bank::measure_spacing(std::span<const zel::Peak> peaks) {
    // A lone peak's spacing is its own frequency.
    const std::size_t np = peaks.size();
    const auto freq = [&](std::size_t i) { return static_cast<double>(peaks[i].frequency); };
    for (std::size_t i = 0; i < np; ++i) {
        double s;
        if (np == 1) {
            s = freq(0);
        } else if (i == 0) {
            s = freq(1) - freq(0);
        } else if (i + 1 == np) {
            s = freq(i) - freq(i - 1);
        } else {
            s = std::min(freq(i) - freq(i - 1), freq(i + 1) - freq(i));
        }
        spacing_[i] = s;
    }
}

void Bank::gather_candidates(std::span<const zel::Peak> peaks) {
    // Both transpositions merged in increasing frequency (as the peaks come),
    // A first on equal products, so that shaping sees them in order.
    const std::size_t np = peaks.size();
    candidate_count_ = 0;
    for (std::size_t ia = 0, ib = 0; ia < np || ib < np;) {
        const double fa = ia < np ? static_cast<double>(peaks[ia].frequency) * ratio_a_ : 0.0;
        const double fb = ib < np ? static_cast<double>(peaks[ib].frequency) * ratio_b_ : 0.0;
        if (ia < np && (ib >= np || fa <= fb)) {
            add_candidate(fa, ia, peaks[ia], gain_a_, ratio_a_);
            ++ia;
        } else {
            add_candidate(fb, ib, peaks[ib], gain_b_, ratio_b_);
            ++ib;
        }
    }
}

void Bank::shape_candidates(std::span<const double> grid) {
    if (focus_ < 1.0) {
        candidate_count_ = snapper_.snap(candidates_, candidate_count_, grid, k_, focus_);
    } else {
        merge_candidates();
    }
}

void Bank::score_candidates() {
    for (std::size_t i = 0; i < candidate_count_; ++i) {
        scores_[i] = candidates_[i].level + AMPLITUDE_SCORE * std::min(candidates_[i].amplitude, 1.0);
        order_[i] = static_cast<std::uint32_t>(i);
    }
}

void Bank::favour_sounding_candidates() {
    const auto frequency = [&](std::size_t i) { return candidates_[i].frequency; };
    const bool in_order = increasing(candidate_count_, frequency);
    for (const Voice& voice : voices_) {
        if (voice.status != VoiceStatus::Sounding) continue;
        const double t = voice.target_frequency.value;
        const std::size_t best = nearest_within(candidate_count_, frequency, t, tolerance(t), in_order, SKIP_NONE);
        if (best != NONE) scores_[best] += HYSTERESIS;
    }
}

void Bank::select_candidates() {
    // A partial selection sort: only the best few are wanted, in order, and
    // the first of equal scores stays ahead.
    const std::size_t count = candidate_count_;
    const std::size_t n = std::min(count, MAX_SELECTED);
    for (std::size_t p = 0; p < n; ++p) {
        std::size_t best = p;
        double best_score = scores_[order_[p]];
        for (std::size_t q = p + 1; q < count; ++q) {
            const double score = scores_[order_[q]];
            if (score > best_score) {
                best = q;
                best_score = score;
            }
        }
        std::swap(order_[p], order_[best]);
        claimed_[order_[p]] = 0;
    }
    selected_count_ = n;
}

void Bank::match_trackers(std::span<const zel::Peak> peaks) {
    // Each active tracker takes the nearest peak around its reference that
    // no tracker before it took; the rest are left for tracker_for.
    const std::size_t np = peaks.size();
    std::fill_n(peak_claims_.begin(), np, PeakClaim{});
    const auto freq = [&](std::size_t i) { return static_cast<double>(peaks[i].frequency); };
    const auto claimed = [&](std::size_t i) { return peak_claims_[i].claimed; };
    const bool in_order = increasing(np, freq);
    for (std::size_t t = 0; t < TRACKERS; ++t) {
        zel::PartialTracker& tracker = trackers_[t];
        if (!tracker.active()) continue;
        const double r = tracker.reference_frequency();
        const std::size_t best = nearest_within(np, freq, r, tolerance(r), in_order, claimed);
        if (best == NONE) continue;
        const double f = freq(best);
        const double spacing = spacing_[best];
        peak_claims_[best] = {true, static_cast<std::uint32_t>(t)};
        tracker.set_reference_frequency(f);
        tracker.set_filter_damping(tracker_damping(spacing, f));
        // More than half the spacing off, it is nearer a neighbour; weak and
        // off by more than the tolerance, it has lost its partial. Either
        // way it is re-aimed at the peak.
        const double off = std::fabs(f - tracker.frequency());
        if (off > 0.5 * spacing || (off > tolerance(f) && !tracker.strong())) tracker.snap(f);
    }
}

void Bank::count_persistence() {
    // The last selection is in order of score, not frequency: it is looked
    // through whole. Within k / 2 of the frequency, without the quarter-tone
    // floor of tolerance().
    const auto previous = [&](std::size_t j) { return previous_frequencies_[j]; };
    for (std::size_t p = 0; p < selected_count_; ++p) {
        const std::uint32_t c = order_[p];
        const double f = candidates_[c].frequency;
        const std::size_t best = nearest_within(previous_count_, previous, f, k_ * 0.5 * f, false, SKIP_NONE);
        counts_[c] = best == NONE ? 1 : previous_counts_[best] + 1;
    }
}

void Bank::match_voices(std::span<const zel::Peak> peaks) {
    // The selection is in order of score, not frequency: it is looked
    // through whole, voice by voice, each taking its candidate from the
    // rest.
    const auto selected = [&](std::size_t p) { return candidates_[order_[p]].frequency; };
    const auto taken = [&](std::size_t p) { return claimed_[order_[p]] != 0; };
    for (std::size_t v = 0; v < VOICES; ++v) {
        if (voices_[v].status != VoiceStatus::Sounding) continue;
        const double t = voices_[v].target_frequency.value;
        const std::size_t best = nearest_within(selected_count_, selected, t, tolerance(t), false, taken);
        if (best == NONE) {
            miss(v);
        } else {
            claimed_[order_[best]] = 1;
            follow_candidate(v, candidates_[order_[best]], peaks);
        }
    }
}

void Bank::miss(std::size_t v) {
    // One missed frame only fades the voice toward silence (the partial may
    // be back in the next); more release it.
    Voice& voice = voices_[v];
    if (voice.misses < MISS_LIMIT) {
        ++voice.misses;
        set_gain_target(v, 0.0);
    } else {
        set_status(v, VoiceStatus::Releasing);
    }
    voice.level = 0.0;
}

void Bank::follow_candidate(std::size_t v, const Candidate& cand, std::span<const zel::Peak> peaks) {
    Voice& voice = voices_[v];
    // The voice keeps its tracker while the tracker is still on the
    // candidate's partial; else it takes the one that follows the
    // candidate's peak, if any.
    const bool keeps_link = voice.link.linked && trackers_[voice.link.tracker].active() &&
                            std::fabs(voice.ratio.value * trackers_[voice.link.tracker].frequency() -
                                      cand.detected_frequency) < tolerance(cand.detected_frequency);
    Link link;
    if (!keeps_link) link = tracker_for(cand.peak_index, peaks);
    // Logarithms only for what changed.
    if (voice.target_frequency.value != cand.frequency) voice.target_frequency.set(cand.frequency);
    voice.misses = 0;
    set_gain_target(v, GAIN_PER_LEVEL * cand.level);
    voice.level = cand.level;
    voice.amplitude = cand.amplitude;
    // The grid point only matters to a voice that glides after a tracker.
    if (keeps_link || link.linked) {
        if (voice.grid_frequency.value != cand.grid_frequency) voice.grid_frequency.set(cand.grid_frequency);
    }
    if (!keeps_link && link.linked) {
        voice.link = link;
        voice.ratio.set(cand.ratio);
    }
}

void Bank::start_voices(std::span<const zel::Peak> peaks) {
    for (std::size_t p = 0; p < selected_count_; ++p) {
        const std::uint32_t c = order_[p];
        const Candidate& cand = candidates_[c];
        if (claimed_[c] || counts_[c] < confirmation_frames_ || !(cand.strength >= LEAST_START_STRENGTH)) continue;
        start_voice_for(cand, peaks);
    }
}

void Bank::start_voice_for(const Candidate& cand, std::span<const zel::Peak> peaks) {
    std::size_t busy = 0;
    for (const Voice& voice : voices_) {
        busy += voice.status == VoiceStatus::Sounding || voice.status == VoiceStatus::Stealing;
    }
    if (busy >= MAX_BUSY) {
        // Only a clearly stronger candidate takes over a sounding voice, and
        // only one past its hold.
        std::size_t weakest = NONE;
        for (std::size_t v = 0; v < VOICES; ++v) {
            const Voice& voice = voices_[v];
            if (voice.status != VoiceStatus::Sounding || voice.hold_until > sample_count_) continue;
            if (weakest == NONE || voice.level < voices_[weakest].level) weakest = v;
        }
        if (weakest != NONE && voices_[weakest].level + STEAL_MARGIN < cand.level) {
            steal(weakest, cand, tracker_for(cand.peak_index, peaks));
        }
        return;
    }
    // An idle voice, else the quietest releasing one.
    for (std::size_t v = 0; v < VOICES; ++v) {
        if (voices_[v].status == VoiceStatus::Idle) {
            start(v, cand, tracker_for(cand.peak_index, peaks));
            return;
        }
    }
    std::size_t quietest = NONE;
    for (std::size_t v = 0; v < VOICES; ++v) {
        if (voices_[v].status != VoiceStatus::Releasing) continue;
        if (quietest == NONE || lanes_.gain(v) < lanes_.gain(quietest)) quietest = v;
    }
    if (quietest != NONE) steal(quietest, cand, tracker_for(cand.peak_index, peaks));
}

void Bank::release_unfollowed_trackers() {
    // A tracker claimed for a stolen voice's successor counts as followed:
    // otherwise it would be released here, handed to another partial by a
    // later frame, and the successor would glide after the wrong partial.
    // A releasing voice never glides again, so while Decay sustains (and
    // releases last for seconds) it lets its tracker go; at the shortest
    // Decay it keeps it, as it always did.
    tracker_uses_.fill(0);
    for (const Voice& voice : voices_) {
        if (voice.status == VoiceStatus::Idle) continue;
        if (voice.link.linked && !sustained_release(voice)) ++tracker_uses_[voice.link.tracker];
        if (voice.status == VoiceStatus::Stealing && voice.pending_link.linked) {
            ++tracker_uses_[voice.pending_link.tracker];
        }
    }
    for (std::size_t t = 0; t < TRACKERS; ++t) {
        if (trackers_[t].active() && tracker_uses_[t] == 0) stop_tracker(t);
    }
}

void Bank::remember_selection() {
    for (std::size_t p = 0; p < selected_count_; ++p) {
        previous_frequencies_[p] = candidates_[order_[p]].frequency;
        previous_counts_[p] = counts_[order_[p]];
    }
    previous_count_ = selected_count_;
}

// ---- control ------------------------------------------------------------------------

void Bank::control(std::size_t v, std::size_t channels) {
    keep_finite(v);
    steer(v, channels);
}

void Bank::keep_finite(std::size_t v) {
    // No sample that reaches the bank is non-finite, so this never fires in
    // use; it keeps one bad value from silencing a voice for good should
    // one ever get in.
    for (std::size_t c = 0; c < VoiceFilters::CHANNELS; ++c) {
        if (!filters_.state_finite(c, v)) filters_.clear_state(c, v);
    }
    if (!std::isfinite(lanes_.gain(v))) lanes_.gain(v) = 0.0;
}

bool Bank::all_finite() const {
    // x × 0 is 0 for a finite x and not a number otherwise, and a number
    // that is not one stays so through the sums: one pass over every voice
    // says whether keep_finite could find anything to do.
    double sums[VoiceLanes::WIDTH] = {};
    for (const VoiceBlock& b : lanes_.blocks) {
        for (std::size_t r = 0; r < VoiceLanes::WIDTH; ++r) {
            sums[r] += (b.state1[0][r] + b.state2[0][r]) * 0.0 + (b.state1[1][r] + b.state2[1][r]) * 0.0 +
                       b.gain[r] * 0.0;
        }
    }
    double total = 0.0;
    for (const double x : sums) total += x;
    return total == 0.0;
}

double Bank::tracker_log(std::size_t t) {
    const double f = trackers_[t].frequency();
    if (f != tracker_log_of_[t]) {
        tracker_log_of_[t] = f;
        tracker_log_[t] = std::log(f);
    }
    return tracker_log_[t];
}

bool Bank::needs_steering(std::size_t v) const {
    // A releasing or stealing voice that is already damped by k and not
    // holding has nothing to change.
    const Voice& voice = voices_[v];
    return voice.status == VoiceStatus::Sounding || voice.holding || filters_.damping(0, v) != k_ ||
           filters_.damping(1, v) != k_ || sustained_release(voice);
}

void Bank::steer(std::size_t v, std::size_t channels) {
    const bool retuned = glide(v);
    if (retuned) filters_.tune_voice(v, voices_[v].frequency.value);
    damp(v, channels, retuned);
}

void Bank::steer_all(std::size_t channels) {
    // The glides first, then the new tunings together, then the damping of
    // the rest: a voice's steering touches no other voice, so this is the
    // same as steering each in turn. A retuned voice that is not holding
    // takes its damping with the tuning, which works out its coefficients;
    // a holding one needs its tuning before its damping can be found.
    std::array<std::uint32_t, VOICES> plain, held, others;
    std::array<double, VOICES> plain_to, plain_damping, held_to;
    std::size_t n_plain = 0, n_held = 0, n_others = 0;
    const std::uint64_t period = sample_count_ / CONTROL_PERIOD;
    for (std::size_t v = 0; v < VOICES; ++v) {
        Voice& voice = voices_[v];
        if (voice.status == VoiceStatus::Idle || !needs_steering(v)) continue;
        // A held release changes slowly: it is regulated every fourth
        // period, the voices taking turns.
        if (sustained_release(voice) && (period + v) % RELEASE_PERIODS != 0) continue;
        const auto u = static_cast<std::uint32_t>(v);
        if (!glide(v)) {
            others[n_others++] = u;
        } else if (const double r = resonance_factor_ * voice.level; r < 1.0) {
            plain[n_plain] = u;
            plain_to[n_plain] = voice.frequency.value;
            plain_damping[n_plain++] = sustain_ ? sounding_damping(v, channels, r) : plain_damping_for(r);
            voice.holding = false;
        } else {
            held[n_held] = u;
            held_to[n_held++] = voice.frequency.value;
        }
    }
    filters_.tune_and_damp_voices({plain.data(), n_plain}, {plain_to.data(), n_plain},
                                  {plain_damping.data(), n_plain});
    filters_.tune_voices({held.data(), n_held}, {held_to.data(), n_held});
    for (std::size_t i = 0; i < n_held; ++i) damp(held[i], channels, true);
    for (std::size_t i = 0; i < n_others; ++i) damp(others[i], channels, false);
}

double Bank::plain_damping_for(double r) const { return std::max(k_ * (1.0 - r), k_floor_); }

double Bank::sounding_damping(std::size_t v, std::size_t channels, double r) {
    // A ring that falls faster than Decay allows on any channel (its partial
    // fading) rings on with the damping whose own ring falls 60 dB in the
    // Decay time, on both channels. Never less: a voice that its partial
    // still drives must stay damped, or it would build up. A glided voice is
    // judged on its tuning before the glide, which differs from the new one
    // by a glide step's share at most.
    const double plain = plain_damping_for(r);
    bool falling = false;
    for (std::size_t c = 0; c < channels; ++c) {
        const double energy = filters_.state_energy(c, v);
        double& floor = ring_floor_[c][v];
        const double allowed = floor * ring_fall_;
        falling |= energy < allowed;
        floor = std::max(energy, allowed);
    }
    if (!falling) return plain;
    const double g = filters_.g(0, v);
    return std::min(plain, (1.0 + g * g) / g * ring_damping_);
}

double Bank::released_damping(std::size_t v, std::size_t c) {
    const double energy = filters_.state_energy(c, v);
    const double floor = ring_floor_[c][v];
    // Within 2 % of its level (as a ring without input stays once it is
    // held), the damping is left as it is: no new coefficients.
    if (std::fabs(energy - floor) <= HOLD_BAND * floor) return filters_.damping(c, v);
    if (!(energy < floor)) return k_;
    // The ring is regulated back up to the level it was released at, as a
    // holding voice is held, and never above the damping k it would
    // otherwise have: input at its frequency never builds it up beyond that
    // level.
    const double h =
        filters_.holding_bound(c, v, static_cast<double>(CONTROL_PERIOD * RELEASE_PERIODS), HOLD_LIMIT,
                               voices_[v].frequency.value);
    return filters_.holding_damping_within(c, v, h, std::sqrt(floor), k_);
}

bool Bank::glide(std::size_t v) {
    Voice& voice = voices_[v];
    if (voice.status != VoiceStatus::Sounding) return false;

    // After a reliable tracker (between the grid point and the tracked
    // partial, by focus, an interpolation of logarithms), else toward the
    // target. The steps are taken in logarithms too, so the voice keeps its
    // frequency's logarithm and its grid point's, which leaves at most one
    // logarithm (the tracker's, when it moved) and one exponential per glide.
    bool glide = false;
    double log_wanted = 0.0;
    const zel::PartialTracker* tracker = voice.link.linked ? &trackers_[voice.link.tracker] : nullptr;
    if (tracker != nullptr && tracker->active() && tracker->crossing_count() > RELIABLE_CROSSINGS &&
        tracker->strong()) {
        const double tf = tracker->frequency();
        const double scale = std::max(1.0, tf / JITTER_REFERENCE_HZ);
        if (tracker->jitter() < JITTER_LIMIT * scale * scale) {
            // ln(tracker frequency × ratio), as a sum of logarithms: the
            // tracker's changes only with its estimates, the ratio's with the
            // link.
            const double log_u = tracker_log(voice.link.tracker) + voice.ratio.log;
            const double log_base = focus_ < 1.0 ? voice.grid_frequency.log : log_u;
            log_wanted = log_base + (log_u - log_base) * focus_;
            glide = true;
        }
    }
    if (!glide && focus_ > 0.0 && voice.frequency.value != voice.target_frequency.value) {
        log_wanted = voice.target_frequency.log;
        glide = true;
    }
    if (!glide) return false;
    const double step =
        std::clamp(GLIDE_RATE * (log_wanted - voice.frequency.log), -LARGEST_GLIDE_STEP, LARGEST_GLIDE_STEP);
    const double next = voice.frequency.value * small_exp(step);
    // An unchanged frequency needs no new tangent.
    if (next == voice.frequency.value) return false;
    // The logarithm moves by the step: none is taken.
    voice.frequency.value = next;
    voice.frequency.log += step;
    return true;
}

void Bank::damp(std::size_t v, std::size_t channels, bool retuned) {
    Voice& voice = voices_[v];

    // Coefficients are recomputed only when the damping changes, as it
    // rarely does outside holding, or the voice was retuned (which left
    // them to this).
    const auto set_damping = [&](std::size_t c, double damping) {
        if (retuned || filters_.damping(c, v) != damping) filters_.set_damping(c, v, damping);
    };

    if (voice.status != VoiceStatus::Sounding) {
        if (sustained_release(voice)) {
            // The resonators hold the level they were released at (no
            // higher); the gain carries the Decay curve.
            for (std::size_t c = 0; c < channels; ++c) set_damping(c, released_damping(v, c));
            for (std::size_t c = channels; c < VoiceFilters::CHANNELS; ++c) set_damping(c, k_);
        } else if (filters_.damping(0, v) != k_ || filters_.damping(1, v) != k_) {
            filters_.set_voice_damping(v, k_);
        }
        voice.holding = false;
        return;
    }

    // Resonance narrows the band down to k / 4; at resonance × level of 1
    // or more the voice holds its ringing at a level set by the candidate's
    // amplitude.
    const double r = resonance_factor_ * voice.level;
    if (r >= 1.0) {
        const double target = voice.amplitude * HOLD_TARGET_SHARE / k_;
        const auto bound = [&](std::size_t c) {
            return filters_.holding_bound(c, v, static_cast<double>(CONTROL_PERIOD), HOLD_LIMIT, voice.frequency.value);
        };
        const double h = bound(0);
        for (std::size_t c = 0; c < channels; ++c) {
            if (filters_.state_amplitude(c, v) < HOLD_SILENT * target) {
                const double g = filters_.g(c, v);
                filters_.add_to_state2(c, v, std::sqrt(g * g + 1.0) * target * HOLD_KICK);
            }
            const double hc = c == 0 || filters_.frequency(c, v) == filters_.frequency(0, v) ? h : bound(c);
            set_damping(c, filters_.holding_damping_within(c, v, hc, target, k_));
            // Released, it rings on from where the hold left it.
            if (sustain_) ring_floor_[c][v] = filters_.state_energy(c, v);
        }
        // A channel not held (the right one in mono) keeps its damping.
        for (std::size_t c = channels; c < VoiceFilters::CHANNELS; ++c) {
            if (retuned) filters_.set_damping(c, v, filters_.damping(c, v));
        }
        voice.holding = true;
    } else if (sustain_) {
        // The ring may fall no faster than the Decay curve, from the moment
        // its partial fades, not only once the voice is released.
        const double damping = sounding_damping(v, channels, r);
        if (retuned || filters_.damping(0, v) != damping || filters_.damping(1, v) != damping) {
            filters_.set_voice_damping(v, damping);
        }
        voice.holding = false;
    } else {
        const double damping = plain_damping_for(r);
        if (retuned || filters_.damping(0, v) != damping || filters_.damping(1, v) != damping) {
            filters_.set_voice_damping(v, damping);
        }
        voice.holding = false;
    }
}

// ---- per sample -----------------------------------------------------------------------


void Bank::run_voices(const float* left, const float* right, std::size_t count, std::uint64_t t0) {
    const bool stereo = right != nullptr;
    const VoiceLoop loop = stereo ? stereo_loop_ : mono_loop_;
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t r = 0; r < 4; ++r) sum_left_[i][r] = sum_right_[i][r] = 0.0;
    }
    // Only a transition can stop a block running, never start one, so the
    // blocks running now are all that run in this period. A block that goes
    // idle part-way contributes exact zeros for the rest of it.
    std::array<VoiceBlock*, VoiceLanes::BLOCKS> running;
    std::size_t n = 0;
    for (std::uint32_t m = lanes_.running_blocks; m != 0; m &= m - 1) {
        running[n++] = &lanes_.blocks[static_cast<std::size_t>(std::countr_zero(m))];
    }
    // Groups in block order: each sample's sums gather the voices in the
    // same order whatever the grouping.
    for (std::size_t first = 0; first < n; first += loop.group) {
        const std::size_t size = std::min(loop.group, n - first);
        for (std::size_t done = 0; done < count;) {
            bool ended = false;
            done += loop.run(running.data() + first, size, left + done, stereo ? right + done : nullptr, count - done,
                         sum_left_ + done, sum_right_ + done, &ended);
            if (ended) {
                // Transitions belong to the sample on which they happened.
                sample_count_ = t0 + done - 1;
                settle_transitions();
            }
        }
    }
}

void Bank::catch_up_trackers() const {
    if (!trackers_in_lanes_) return;
    tracker_lanes_.tick(unheard_.data(), unheard_count_, sample_count_ - unheard_count_);
    unheard_count_ = 0;
    tracker_lanes_.finish();
    trackers_in_lanes_ = false;
}

void Bank::run(const float* analysis, const float* left, const float* right, std::size_t count, double* wet_left,
               double* wet_right) {
    const bool stereo = right != nullptr;
    const std::size_t channels = stereo ? 2 : 1;
    // The trackers stay in their vector lanes from one call to the next
    // (only the frame procedure starts and stops them, and it catches them
    // up first). They take each control period's samples in one run, up to
    // and including the control sample, since the control must see them
    // exactly as that sample left them; the samples after the last control
    // sample wait, unheard, for the next.
    if (!trackers_in_lanes_) {
        std::array<zel::PartialTracker*, TRACKERS> active;
        std::size_t n = 0;
        for (std::uint32_t m = active_trackers_; m != 0; m &= m - 1) {
            active[n++] = &trackers_[static_cast<std::size_t>(std::countr_zero(m))];
        }
        tracker_lanes_.begin({active.data(), n});
        trackers_in_lanes_ = true;
    }
    std::size_t heard = 0;  // samples of this call the trackers have taken or keep unheard
    for (std::size_t i = 0; i < count;) {
        const std::uint64_t t0 = sample_count_;
        const auto segment = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - i, CONTROL_PERIOD - t0 % CONTROL_PERIOD));
        if (t0 % CONTROL_PERIOD == 0) {
            // At most a period since the last control sample: they fit.
            const std::size_t fresh = i + 1 - heard;
            const std::uint64_t from = t0 + 1 - fresh - unheard_count_;
            if (unheard_count_ == 0) {
                tracker_lanes_.tick(analysis + heard, fresh, from);
            } else {
                std::copy_n(analysis + heard, fresh, unheard_.data() + unheard_count_);
                tracker_lanes_.tick(unheard_.data(), unheard_count_ + fresh, from);
                unheard_count_ = 0;
            }
            heard = i + 1;
            // Idle voices are cleared too: at rest their states are 0, and
            // a bad value there would reach the sums (0 × not a number).
            if (!all_finite()) {
                for (std::size_t v = 0; v < VOICES; ++v) keep_finite(v);
            }
            glide_damping();
            steer_all(channels);
        }
        run_voices(left + i, stereo ? right + i : nullptr, segment, t0);
        const auto total = [](const double* s) { return (s[0] + s[1]) + (s[2] + s[3]); };
        for (std::size_t k = 0; k < segment; ++k) {
            wet_left[i + k] = total(sum_left_[k]) * lanes_.scale;
            if (stereo) wet_right[i + k] = total(sum_right_[k]) * lanes_.scale;
        }
        sample_count_ = t0 + segment;
        i += segment;
    }
    // Fewer than a period since the last control sample: they fit.
    std::copy_n(analysis + heard, count - heard, unheard_.data() + unheard_count_);
    unheard_count_ += count - heard;
}

void Bank::copy_left_to_right() {
    for (std::size_t v = 0; v < VOICES; ++v) {
        if (voices_[v].status == VoiceStatus::Idle) continue;
        filters_.set_frequency(1, v, filters_.frequency(0, v));
        filters_.set_damping(1, v, filters_.damping(0, v));
        lanes_.state1(1, v) = lanes_.state1(0, v);
        lanes_.state2(1, v) = lanes_.state2(0, v);
        ring_floor_[1][v] = ring_floor_[0][v];
    }
}

void Bank::reset() {
    catch_up_trackers();
    for (std::size_t v = 0; v < VOICES; ++v) {
        silence(v);
        voices_[v].link.linked = false;
    }
    for (std::size_t t = 0; t < TRACKERS; ++t) stop_tracker(t);
    // Nothing is ringing, so a new Width has nothing to glide for.
    apply_damping(k_target_);
    previous_count_ = 0;
    selected_count_ = 0;
    // Counting starts again too: the voices' control and the trackers'
    // retuning fall on the same samples as after construction, so a reset
    // engine renders exactly what a new one would.
    sample_count_ = 0;
}

}  // namespace kestrel
