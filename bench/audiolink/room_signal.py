"""The room loop's signal and how a recording of the room is read.

The room is one null sink. What is played into it (the injected signal x)
and what the loop plays back into it (y) are mixed; its monitor, recorded,
holds m = x + y on the room's one clock. x is known to the sample and the
server mixes it in exactly (16-bit, unity volume), so y = m - x once x's
place in the recording is found. A burst in x comes back in y L later,
scaled by the loop's gain (0.25 here, so each round is 12 dB down and the
loop dies out instead of ringing).

Pure functions over lists of samples, so that a synthetic recording tests
them (sound_bench_test.py).
"""
import array
import math
import statistics

RATE = 48000
BLOCK = RATE // 50  # 20 ms, the glitch judge's block
PERIOD = RATE // 2  # a burst every 500 ms
BURST = RATE // 100  # 10 ms of 1 kHz
BURST_AMPLITUDE = 16000
TONE_AMPLITUDE = 2000  # 300 Hz throughout: missing sound shows
LEAD = RATE // 2  # silence first
TAIL = RATE  # silence last: the last echoes die out
LOOP_GAIN = 0.25
SEARCH = 8  # samples either side of a burst's crossing, to place it exactly
# A burst is placed by its first 2 ms alone, and its echo looked for from
# 2 ms on: a loop as short as the server's own (a few ms) puts the echo
# inside the burst, where it would pull the placement off, and one sample
# off leaves a residual of the burst as loud as an echo.
PLACE = RATE // 500


def make_signal(seconds):
    """The injected samples, the onsets of the bursts, and where the tone
    runs (first, end)."""
    n = LEAD + int(seconds * RATE) + TAIL
    samples = array.array("h", bytes(2 * n))
    tone_end = n - TAIL
    for i in range(LEAD, tone_end):
        samples[i] = int(TONE_AMPLITUDE * math.sin(2 * math.pi * 300 * i / RATE))
    onsets = []
    k = 0
    for start in range(LEAD + PERIOD // 2, tone_end - PERIOD // 2, PERIOD):
        start += (k * 397) % BLOCK  # every place within a 20 ms frame in turn
        k += 1
        for i in range(BURST):
            samples[start + i] += int(BURST_AMPLITUDE * math.sin(2 * math.pi * 1000 * i / RATE))
        onsets.append(start)
    return samples, onsets, (LEAD, tone_end)


def first_above(values, start, end, level):
    """The first index in [start, end) whose magnitude exceeds level, or None."""
    for i in range(max(start, 0), min(end, len(values))):
        if abs(values[i]) > level:
            return i
    return None


def residual_energy(m, x, at, start, count):
    """Sum of (m - x)^2 over x[start:start+count] placed at m[at:]."""
    total = 0
    for i in range(count):
        j = at + i
        if j < 0 or j >= len(m):
            total += x[start + i] * x[start + i]
            continue
        d = m[j] - x[start + i]
        total += d * d
    return total


def align(m, x, onsets):
    """Where x sits in m: for each burst, the shift d (x[i] is m[i + d]), or
    None when the burst is not in m. Each burst is found by the first
    crossing of half its peak near where it is due, which only the injected
    burst reaches (echoes are 12 dB down), then placed to the sample by the
    least residual; an injector that slipped is followed, not assumed."""
    half = BURST_AMPLITUDE // 2
    shift = None
    shifts = []
    for onset in onsets:
        mine = first_above(x, onset, onset + BURST, half)
        if shift is None:
            seen = first_above(m, 0, len(m), half)
        else:
            due = mine + shift
            seen = first_above(m, due - PERIOD // 2, due + PERIOD // 2, half)
        if seen is None:
            shifts.append(None)
            continue
        guess = seen - mine
        best, best_energy = None, None
        for s in range(guess - SEARCH, guess + SEARCH + 1):
            if onset + s < 0 or onset + s + BURST > len(m):
                continue
            e = residual_energy(m, x, onset + s, onset, PLACE)
            if best_energy is None or e < best_energy:
                best, best_energy = s, e
        # A burst the residual does not explain (a tenth of its energy left)
        # is not there: the injector or recorder lost it.
        burst_energy = sum(v * v for v in x[onset:onset + PLACE])
        if best is None or best_energy > 0.1 * burst_energy:
            shifts.append(None)
            continue
        shifts.append(best)
        shift = best
    return shifts


def latencies(m, x, onsets, shifts, max_ms=450):
    """Per burst, in ms: from half its peak in the room to half its echo's
    expected peak in what the loop played back (None when no echo came)."""
    result = []
    half = BURST_AMPLITUDE // 2
    echo_half = BURST_AMPLITUDE * LOOP_GAIN / 2
    for onset, shift in zip(onsets, shifts):
        if shift is None:
            result.append(None)
            continue
        crossing = first_above(x, onset, onset + BURST, half) + shift
        end = min(len(m), crossing + max_ms * RATE // 1000)
        heard = None
        for i in range(crossing + PLACE, end):
            xi = i - shift
            y = m[i] - (x[xi] if 0 <= xi < len(x) else 0)
            if abs(y) > echo_half:
                heard = i
                break
        result.append(None if heard is None else (heard - crossing) * 1000 / RATE)
    return result


def rms(values):
    return math.sqrt(sum(v * v for v in values) / len(values)) if values else 0.0


def glitches(m, x, onsets, shifts, tone, latency_ms, settle=RATE // 2):
    """20 ms blocks of what the loop played back (y) that are silent or
    20 dB below what the room held one loop earlier, while the room had
    sound; after the first burst and a settling half second, up to the
    tone's end. Returns (glitches, blocks, loop gain seen)."""
    known = [(o, s) for o, s in zip(onsets, shifts) if s is not None]
    if not known or latency_ms is None:
        return 0, 0, 0.0
    loop = int(round(latency_ms * RATE / 1000))
    first_onset = known[0][0]

    def shift_at(i):  # the shift of the last burst at or before x's sample i
        s = known[0][1]
        for onset, shift in known:
            if onset > i:
                break
            s = shift
        return s

    pairs = []
    start = first_onset + settle
    while start + BLOCK <= tone[1]:
        shift = shift_at(start)
        at = start + shift + loop  # where y answers the room's block at start + shift
        if at + BLOCK > len(m):
            break
        room = m[start + shift:start + shift + BLOCK]
        y = [m[at + i] - x[start + loop + i] if start + loop + i < len(x) else m[at + i]
             for i in range(BLOCK)]
        pairs.append((rms(room), rms(y)))
        start += BLOCK
    sounding = [(r, y) for r, y in pairs if r > TONE_AMPLITUDE / 4]
    if not sounding:
        return 0, 0, 0.0
    gain = statistics.median(y / r for r, y in sounding)
    bad = sum(1 for r, y in sounding if y < 0.1 * gain * r)
    return bad, len(sounding), gain


def judge(m, x, onsets, tone):
    """Everything one recording says: per-burst latencies, glitches."""
    shifts = align(m, x, onsets)
    lat = latencies(m, x, onsets, shifts)
    found = [v for v in lat if v is not None]
    median = statistics.median(found) if found else None
    bad, blocks, gain = glitches(m, x, onsets, shifts, tone, median)
    moved = sum(1 for a, b in zip(shifts, shifts[1:]) if a is not None and b is not None
                and abs(a - b) > 2)
    return {"latency": found, "missing": len(lat) - len(found), "glitches": bad,
            "blocks": blocks, "gain": gain, "injector_slips": moved}
