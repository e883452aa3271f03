#!/usr/bin/env python3
"""The room recording's reader on synthetic rooms: a loop of known delay
and gain fed back into the room, with a hole punched in what it plays."""
import array
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import room_signal as rs  # noqa: E402


def room(x, offset, loop_samples, holes=(), gain=rs.LOOP_GAIN):
    """m = x placed at offset, plus the loop: y[t] = gain * m[t - loop],
    zero inside the holes (sample ranges of m)."""
    n = len(x) + offset + loop_samples * 2
    m = [0] * n
    for i, v in enumerate(x):
        m[i + offset] = v
    for t in range(loop_samples, n):
        y = gain * m[t - loop_samples]
        if any(a <= t < b for a, b in holes):
            y = 0
        m[t] = max(-32768, min(32767, int(round(m[t] + y))))
    return array.array("h", m)


class RoomSignalTest(unittest.TestCase):
    def setUp(self):
        self.x, self.onsets, self.tone = rs.make_signal(4)

    def test_latency_of_the_loop_to_the_sample(self):
        for offset, loop_ms in [(0, 40.0), (1234, 87.5), (4800, 140.0), (777, 3.0)]:
            with self.subTest(offset=offset, loop_ms=loop_ms):
                m = room(self.x, offset, int(loop_ms * rs.RATE / 1000))
                result = rs.judge(m, self.x, self.onsets, self.tone)
                self.assertEqual(result["missing"], 0)
                self.assertEqual(len(result["latency"]), len(self.onsets))
                for value in result["latency"]:
                    self.assertAlmostEqual(value, loop_ms, delta=0.1)
                self.assertEqual(result["glitches"], 0)
                self.assertAlmostEqual(result["gain"], rs.LOOP_GAIN, delta=0.05)

    def test_a_hole_in_what_the_loop_plays_is_counted(self):
        loop = 90 * rs.RATE // 1000
        offset = 500
        start = offset + rs.LEAD + 2 * rs.RATE  # well inside the judged part
        for blocks in [1, 3]:
            with self.subTest(blocks=blocks):
                hole = (start, start + blocks * rs.BLOCK)
                m = room(self.x, offset, loop, holes=[hole])
                result = rs.judge(m, self.x, self.onsets, self.tone)
                # A hole not on the block grid touches one block more; its
                # echo one loop later is the room's own silence, not judged.
                self.assertGreaterEqual(result["glitches"], blocks)
                self.assertLessEqual(result["glitches"], blocks + 1)

    def test_no_loop_no_latency(self):
        m = room(self.x, 300, 90 * rs.RATE // 1000, gain=0)
        result = rs.judge(m, self.x, self.onsets, self.tone)
        self.assertEqual(result["latency"], [])
        self.assertEqual(result["missing"], len(self.onsets))

    def test_an_injector_that_slipped_is_followed(self):
        loop = 70 * rs.RATE // 1000
        slip_at = self.onsets[3] + rs.BURST + 100
        late = self.x[:slip_at] + array.array("h", bytes(2 * 480)) + self.x[slip_at:]
        m = room(late, 200, loop)
        result = rs.judge(m, self.x, self.onsets, self.tone)
        self.assertEqual(result["missing"], 0)
        self.assertEqual(result["injector_slips"], 1)
        for value in result["latency"]:
            self.assertAlmostEqual(value, 70.0, delta=0.1)


if __name__ == "__main__":
    unittest.main()
