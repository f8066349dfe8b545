#!/usr/bin/env python3
"""An independent implementation of the mra1 audio fingerprint, for cross-checks.

Reads raw 16-bit little-endian PCM, renders it as one chunk into a fresh audio
hash and prints one line of 16 lowercase hex digits per block (byte 0 first),
then a line "# merits level_db=... roughness=... level_change=... blocks=...
render_result=..." with the doubles printed by repr, so that they read back to
the same value.

It is written independently of the C++ engine and on purpose stays plain:
Python floats are IEEE doubles, and Python never fuses a multiply with an add,
so every expression below is evaluated exactly in the order it is written.
Parentheses are spelled out wherever the order of additions matters.

Usage: reference_fingerprint.py [--merits-per-block] PATH RATE CHANNELS [BITS]
(BITS must be 16). With --merits-per-block a line "# block N level_db=...
roughness=... level_change=..." follows the block lines for every block N: the
merits right after the frame that made it.
"""

import decimal
import math
import struct
import sys

# ---------------------------------------------------------------- format

TARGET_RATE = 8000
FRAME_LENGTH = 1024
HOP_LENGTH = 500
BAND_COUNT = 18
BLOCK_SIZE = 8
ENERGY_FLOOR = 0.1 / 32767  # the double nearest to it
HISTORY_ROWS = 128
TRAJECTORY = 16


def make_window(n):
    window = [0.0] * n
    for i in range(n // 2):
        c = math.cos(float(i) * 6.28318530717958 / float(n - 1))
        a = 0.5 - (c * 0.5)
        window[i] = a
        window[n - 1 - i] = a
    return window


def make_band_edges(band_count, sample_rate, frame_length):
    edges = []
    for k in range(band_count + 2):
        value = math.pow(2.0, (k - 8) / 6.0) * 1000.0
        value = value / float(sample_rate)
        value = value * float(frame_length)
        edges.append(int(value))  # truncation toward zero
    return edges


WINDOW = make_window(FRAME_LENGTH)
BAND_EDGES = make_band_edges(BAND_COUNT, TARGET_RATE, FRAME_LENGTH)

# ---------------------------------------------------------------- transforms

SINE_TABLE = [
    1.0, 0.7071067811865476, 0.3826834323650898, 0.19509032201612828,
    0.0980171403295606, 0.049067674327418015, 0.024541228522912288,
    0.012271538285719925, 0.006135884649154475, 0.003067956762965976,
    0.0015339801862847657, 0.0007669903187427045, 0.00038349518757139556,
    0.00019174759731070332, 9.587379909597734e-05, 4.793689960306688e-05,
    2.396844980841822e-05, 1.1984224905069707e-05,
]
R2 = 1.4142135623731


def bit_reversal_pairs(n):
    """The exchanges of the bit-reversal permutation, in the order they run."""
    pairs = []
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while True:
            j ^= bit
            if j & bit:
                break
            bit >>= 1
        if i > j:
            pairs.append((i, j))
    return pairs


def twiddles(q, kx):
    """(cw, sw, c2, s2, c3, s3) for t = 1 .. kx - 1, by the table recurrence."""
    w = SINE_TABLE[q + 1]
    r = SINE_TABLE[q]
    alpha = (w * w) * (-2.0)
    cw = 1.0
    sw = 0.0
    out = []
    for _t in range(1, kx):
        cw_next = cw + ((cw * alpha) - (sw * r))
        sw_next = sw + ((cw * r) + (sw * alpha))
        cw = cw_next
        sw = sw_next
        s2 = (cw * sw) + (cw * sw)
        c2 = (cw * cw) - (sw * sw)
        c3 = (c2 * cw) - (s2 * sw)
        s3 = (s2 * cw) + (c2 * sw)
        out.append((cw, sw, c2, s2, c3, s3))
    return out


class FhtPlan:
    """Data-independent parts of the transform for one length: the bit-reversal
    exchanges and each pass's twiddles (the same doubles the recurrence yields
    inside the transform, only computed once)."""

    def __init__(self, n):
        self.n = n
        self.pairs = bit_reversal_pairs(n)
        m = 0
        while (1 << m) < n:
            m += 1
        self.m = m
        self.passes = []
        q = 0 if m % 2 == 0 else 1
        while 4 * (1 << q) < n:
            q += 2
            k1 = 1 << q
            self.passes.append((k1, twiddles(q, k1 // 2)))


_PLANS = {}


def fht(x, n):
    plan = _PLANS.get(n)
    if plan is None:
        plan = _PLANS[n] = FhtPlan(n)
    for i, j in plan.pairs:
        x[i], x[j] = x[j], x[i]

    if plan.m % 2 == 0:
        for i in range(0, n, 4):
            f0 = x[i] + x[i + 1]
            f1 = x[i] - x[i + 1]
            f2 = x[i + 2] + x[i + 3]
            f3 = x[i + 2] - x[i + 3]
            x[i] = f0 + f2
            x[i + 1] = f1 + f3
            x[i + 2] = f0 - f2
            x[i + 3] = f1 - f3
    else:
        for i in range(0, n, 8):
            s1 = x[i] + x[i + 1]
            c1 = x[i] - x[i + 1]
            s2 = x[i + 2] + x[i + 3]
            c2 = x[i + 2] - x[i + 3]
            s3 = x[i + 4] + x[i + 5]
            c3 = x[i + 4] - x[i + 5]
            s4 = x[i + 6] + x[i + 7]
            c4 = x[i + 6] - x[i + 7]
            f0 = s1 + s2
            f1 = s1 - s2
            g0 = c1 + c2
            g1 = c1 - c2
            f2 = s3 + s4
            f3 = s3 - s4
            g2 = c3 * R2
            g3 = c4 * R2
            x[i] = f0 + f2
            x[i + 2] = f1 + f3
            x[i + 4] = f0 - f2
            x[i + 6] = f1 - f3
            x[i + 1] = g0 + g2
            x[i + 3] = g1 + g3
            x[i + 5] = g0 - g2
            x[i + 7] = g1 - g3

    for k1, tw in plan.passes:
        k2 = 2 * k1
        k3 = 3 * k1
        k4 = 4 * k1
        kx = k1 // 2
        groups = range(0, n, k4)
        for i in groups:
            f0 = x[i] + x[i + k1]
            f1 = x[i] - x[i + k1]
            f2 = x[i + k2] + x[i + k3]
            f3 = x[i + k2] - x[i + k3]
            x[i] = f0 + f2
            x[i + k1] = f1 + f3
            x[i + k2] = f0 - f2
            x[i + k3] = f1 - f3
            g = i + kx
            g0 = x[g] + x[g + k1]
            g1 = x[g] - x[g + k1]
            g2 = x[g + k2] * R2
            g3 = x[g + k3] * R2
            x[g] = g0 + g2
            x[g + k1] = g1 + g3
            x[g + k2] = g0 - g2
            x[g + k3] = g1 - g3
        for t in range(1, kx):
            cw, sw, c2, s2, c3, s3 = tw[t - 1]
            for i in groups:
                a = i + t
                b = i + k1 - t
                a1 = (c2 * x[a + k1]) + (s2 * x[b + k1])
                b1 = (s2 * x[a + k1]) - (c2 * x[b + k1])
                a2 = (cw * x[a + k2]) + (sw * x[b + k2])
                b2 = (sw * x[a + k2]) - (cw * x[b + k2])
                a3 = (c3 * x[a + k3]) + (s3 * x[b + k3])
                b3 = (s3 * x[a + k3]) - (c3 * x[b + k3])
                u = x[a] + a1
                v = x[a] - a1
                y = x[b] + b1
                z = x[b] - b1
                x[a] = u + (a2 + a3)
                x[a + k2] = u - (a2 + a3)
                x[a + k1] = v - (b2 - b3)
                x[a + k3] = v + (b2 - b3)
                x[b] = y + (a2 - a3)
                x[b + k2] = y - (a2 - a3)
                x[b + k1] = z + (b2 + b3)
                x[b + k3] = z - (b2 + b3)


def spectr_power(x, n):
    fht(x, n)
    for i in range(1, n // 2):
        x[i] = (x[n - i] * x[n - i]) + (x[i] * x[i])
    x[0] = 0.0
    x[n // 2] = 0.0


def dct2(x, n):
    for i in range(n // 2):
        x[n - 1 - i] = x[i]
    fht(x, n)


def dct8(x):
    x0, x1, x2, x3, x4, x5, x6, x7 = x[0:8]
    a0 = x0 + x7
    d0 = x0 - x7
    a1 = x1 + x6
    d1 = x1 - x6
    a2 = x2 + x5
    d2 = x2 - x5
    a3 = x4 + x3
    d3 = x4 - x3
    K = 0.7071067811865476
    p = (d2 + d1) * K
    m = (d2 - d1) * K
    u = d0 - p
    v = m - d3
    y3 = (u * 1.6629392246050905) - (v * 1.1111404660392044)
    y5 = (u * 1.1111404660392044) + (v * 1.6629392246050905)
    e0 = a0 + a3
    e1 = a2 + a1
    y0 = (e0 + e1) + (e0 + e1)
    y4 = (e0 - e1) * 1.4142135623730951
    u2 = d0 + p
    v2 = d3 + m
    y1 = (u2 * 1.9615705608064609) - (v2 * 0.39018064403225655)
    y7 = (u2 * 0.39018064403225655) + (v2 * 1.9615705608064609)
    f0 = a0 - a3
    f1 = a2 - a1
    y2 = (f0 * 1.8477590650225735) - (f1 * 0.7653668647301796)
    y6 = (f1 * 1.8477590650225735) + (f0 * 0.7653668647301796)
    x[0:8] = [y0, y1, y2, y3, y4, y5, y6, y7]


# ---------------------------------------------------------------- framing


class Framer:
    """Conversion of 16-bit little-endian PCM into 8000 Hz mono frames."""

    def __init__(self):
        self.samples = [0.0] * 2048
        self.fill_count = 0
        self.phase = 0
        self.carry = []  # carried input frames, each a tuple of raw values
        self.rt = TARGET_RATE

    def read(self, src, offset, count):
        """src: dict with 'values' (list of ints), 'pos' (next value), 'rate',
        'channels'. Returns the number of samples produced."""
        values = src["values"]
        ch = src["channels"]
        rs = src["rate"] if src["rate"] > 0 else self.rt
        frame_bytes = ch * 2
        length = (len(values) - src["pos"]) * 2  # bytes left in the chunk
        m = min((length // 2) // ch, count - self.fill_count)
        out = self.samples
        start = offset + self.fill_count
        if rs == self.rt and ch == 1:
            pos = src["pos"]
            for i in range(m):
                out[start + i] = values[pos + i] / 32767.0
            src["pos"] = pos + m
            self.fill_count += m
            return m

        g = (rs * frame_bytes) // self.rt
        t_out = 0
        t_in = self.phase
        total = 0.0
        produced = 0
        pos = src["pos"]
        carry = self.carry
        for i in range(m):
            length = (len(values) - pos) * 2
            if length <= g:
                # Keep the rest for the next chunk (never reached again here:
                # the whole input is one chunk).
                rest = values[pos:]
                for f in range(len(rest) // ch):
                    carry.append(tuple(rest[f * ch:(f + 1) * ch]))
                pos = len(values)
                break
            t_out = t_out + rs
            n = 0
            while t_in < t_out:
                t_in = t_in + self.rt
                if carry:
                    frame = carry.pop(0)
                    for s in frame:
                        total = total + s / 32767.0
                else:
                    for c in range(ch):
                        total = total + values[pos + c] / 32767.0
                    pos += ch
                n += ch
            if n > 0:
                out[start + i] = total / float(n)
                total = 0.0
            else:
                out[start + i] = 0.0
            produced += 1
        self.phase = max(0, t_in - t_out)
        src["pos"] = pos
        self.fill_count += produced
        return produced

    def advance(self, count, index):
        self.samples[0:count] = self.samples[index:index + count]
        self.fill_count = 0
        return count


# ---------------------------------------------------------------- analysis


class AudioHash:
    def __init__(self):
        self.framer = Framer()
        self.band_history = [[0.0] * 40 for _ in range(HISTORY_ROWS)]
        self.roughness = 0.0
        self.level = 0.0
        self.level_change = 0.0
        self.history_index = 0
        self.blocks = []
        self.block_merits = []  # (level_db, roughness, level_change) per block

    def render(self, values, rate, channels):
        src = {"values": values, "pos": 0, "rate": rate, "channels": channels}
        offset = FRAME_LENGTH - HOP_LENGTH
        while True:
            got = self.framer.read(src, offset, HOP_LENGTH)
            if got <= 0 or self.framer.fill_count < HOP_LENGTH:
                break
            self.transform(self.framer.samples, FRAME_LENGTH)
            self.framer.advance(offset, HOP_LENGTH)
        return len(self.blocks) + 1

    def transform(self, frame, count):
        L = count
        w = [0.0] * 2048
        for k in range(L):
            w[k] = frame[k] * WINDOW[k]
        spectr_power(w, L)
        P = w
        P[0] = P[1]
        half = L // 2
        # Both running sums start at 1 and take their terms in increasing k.
        # Adding the 1 after summing instead moves the last bits of the
        # merits on ordinary audio (the blocks do not depend on S or D).
        S = 1.0
        D = 1.0
        for k in range(1, half):
            S = S + P[k]
            D = D + abs(P[k] - P[k - 1])
        ratio = D / S
        F = ratio * ratio
        v = (S / float(L)) / 100.0
        r = 2.0 * abs(self.level - v) / (self.level + v)

        if 10.0 * self.roughness < F:
            self.roughness = F
        else:
            self.roughness = (F + 3.0 * self.roughness) * 0.25
        if 10.0 * self.level < v:
            self.level = v
        else:
            self.level = (v + 3.0 * self.level) * 0.25
        self.level_change = ((r * r) + (3.0 * self.level_change)) * 0.25

        amplitudes = [0.0] * BAND_COUNT
        for b in range(BAND_COUNT):
            lo = BAND_EDGES[b]
            pk = BAND_EDGES[b + 1]
            hi = BAND_EDGES[b + 2]
            cl = float(pk - lo)
            cr = float(hi - pk)
            acc = P[pk]
            i = 1
            while i < cl:
                acc = acc + P[pk - i] * ((cl - i) / cl)
                i += 1
            i = 1
            while i < cr:
                acc = acc + P[pk + i] * ((cr - i) / cr)
                i += 1
            width = cl + cr
            if acc < 0:
                amplitudes[b] = -math.sqrt(-acc / width)
            else:
                amplitudes[b] = math.sqrt(acc / width)
        self.analyze(amplitudes)
        return L

    def analyze(self, bands):
        N = BAND_COUNT
        h = self.history_index
        row = self.band_history[h]
        for b in range(N):
            row[b] = bands[b]
        M = [[0.0] * N for _ in range(4)]
        hist = self.band_history
        for b in range(N):
            T = [0.0] * 32
            for t in range(TRAJECTORY):
                T[t] = hist[(h - t) % HISTORY_ROWS][b]
            E = 0.0
            for t in range(TRAJECTORY):
                rr = hist[(h - t) % HISTORY_ROWS]
                a = rr[b]
                if b == 0 or b == N - 1:
                    x = a * a
                else:
                    u = rr[b - 1]
                    ww = rr[b + 1]
                    x = (((a * a) + (u * u)) + (ww * ww)) / 3.0
                E = E + x
            root = math.sqrt(E)
            g = root if root >= ENERGY_FLOOR else ENERGY_FLOOR
            dct2(T, 32)
            for q in range(4):
                M[q][b] = T[2 * q + 1] / g
        self.history_index = (h + 1) % HISTORY_ROWS

        half = BLOCK_SIZE // 2
        rows = [None] * BLOCK_SIZE
        for j in range(half):
            rows[j] = M[j][1:9]
            rows[j + half] = M[j][9:17]
        block = bytearray(BLOCK_SIZE)
        for j in range(BLOCK_SIZE):
            dct8(rows[j])
            byte = 0
            for k in range(8):
                if rows[j][k] > 0:
                    byte |= 1 << k
            block[j] = byte
        self.blocks.append(bytes(block))
        self.block_merits.append((self.merit_level_db(), self.roughness, self.level_change))
        return 1

    def merit_level_db(self):
        return 10.0 * log10_nearest(max(self.level, 1e-10))


def log10_nearest(x):
    """log10(x) of a positive double, rounded to the nearest double: the
    decimal module rounds it correctly to 40 digits, far finer than a
    double's last bit, and float() rounds that to nearest. (C libraries
    differ in the last bit here; the engine rounds correctly too.)"""
    return float(decimal.Context(prec=40).log10(decimal.Decimal(x)))


def fingerprint(path, rate, channels):
    with open(path, "rb") as f:
        raw = f.read()
    usable = len(raw) - (len(raw) % 2)
    values = list(struct.unpack("<%dh" % (usable // 2), raw[:usable]))
    # A trailing partial frame is never read whole; drop it like the carry would.
    values = values[: len(values) - (len(values) % channels)]
    hasher = AudioHash()
    result = hasher.render(values, rate, channels)
    return hasher, result


def main(argv):
    argv = list(argv)
    per_block = "--merits-per-block" in argv
    if per_block:
        argv.remove("--merits-per-block")
    if len(argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    path, rate, channels = argv[1], int(argv[2]), int(argv[3])
    bits = int(argv[4]) if len(argv) == 5 else 16
    if bits != 16:
        sys.stderr.write("only 16-bit little-endian input is supported\n")
        return 2
    hasher, result = fingerprint(path, rate, max(1, channels))
    lines = [b.hex() for b in hasher.blocks]
    if per_block:
        for index, merits in enumerate(hasher.block_merits):
            lines.append("# block %d level_db=%r roughness=%r level_change=%r"
                         % ((index,) + merits))
    lines.append(
        "# merits level_db=%r roughness=%r level_change=%r blocks=%d render_result=%d"
        % (hasher.merit_level_db(), hasher.roughness, hasher.level_change,
           len(hasher.blocks), result))
    sys.stdout.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
