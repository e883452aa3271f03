#!/usr/bin/env python3
"""CPU of the AudioLink capture path with voice processing on and off.

Two linkctl programs on loopback with null and file devices: A talks
(syllables of a tone from a WAV), B hears it through the simulated room
(AUDIOLINK_ECHO_PATH=60,-6) and sends the echo back, once with its echo
cancellation and noise suppression on (the default) and once with both off.
Prints the CPU of B's TX thread (capture, room, processing, Opus) and of its
RX threads (network, playout, reference hand-over), in % of one core.

bench/audiolink/aec_cpu.py [--build DIR] [--seconds S]
"""
import argparse
import math
import os
import struct
import subprocess
import tempfile
import time
import wave

from bench_util import free_port, thread_cpu


def write_syllables(path, seconds):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(48000)
        frames = bytearray()
        for i in range(int(seconds * 48000)):
            t = i / 48000
            phase = math.fmod(t, 0.33)
            envelope = 0.5 - 0.5 * math.cos(2 * math.pi * phase / 0.25) if phase < 0.25 else 0
            frames += struct.pack("<h", int(10000 * envelope * math.sin(2 * math.pi * 1000 * t)))
        w.writeframes(bytes(frames))


def start(program, port, target, environment):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("AUDIOLINK_") and k != "COM_CLASS_PATH"}
    env.update(environment)
    return subprocess.Popen([program, "50", "50", str(port), "127.0.0.1:%d" % target],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, env=env)


def run(build, directory, seconds, processing):
    program = os.path.join(build, "linkctl")
    a_port, b_port = free_port(), free_port()
    a = start(program, a_port, b_port, {
        "AUDIOLINK_CAPTURE": "file:" + os.path.join(directory, "talk.wav"),
        "AUDIOLINK_PLAYBACK": "null", "AUDIOLINK_AEC": "off", "AUDIOLINK_NS": "off"})
    b = start(program, b_port, a_port, {
        "AUDIOLINK_CAPTURE": "null", "AUDIOLINK_PLAYBACK": "null",
        "AUDIOLINK_ECHO_PATH": "60,-6", "AUDIOLINK_AEC": processing,
        "AUDIOLINK_NS": processing})
    try:
        time.sleep(2)  # started and settled
        tx0 = thread_cpu(b.pid, {"audiolink-tx"})
        rx0 = thread_cpu(b.pid, {"audiolink-rxnet", "audiolink-play"})
        t0 = time.monotonic()
        time.sleep(seconds)
        elapsed = time.monotonic() - t0
        tx = (thread_cpu(b.pid, {"audiolink-tx"}) - tx0) / elapsed
        rx = (thread_cpu(b.pid, {"audiolink-rxnet", "audiolink-play"}) - rx0) / elapsed
    finally:
        for p in (a, b):
            try:
                p.communicate(b"stop\n", timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
    return tx, rx


def main():
    parser = argparse.ArgumentParser()
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--build", default=os.path.join(top, "build"))
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        write_syllables(os.path.join(directory, "talk.wav"), args.seconds + 10)
        for processing in ("on", "off"):
            tx, rx = run(args.build, directory, args.seconds, processing)
            print("voice processing %-3s: TX %.2f%%, RX %.2f%% of one core"
                  % (processing, 100 * tx, 100 * rx))


if __name__ == "__main__":
    main()
