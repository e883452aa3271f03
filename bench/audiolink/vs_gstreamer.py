#!/usr/bin/env python3
"""linkctl against a GStreamer pipeline, one harness, one run, alternating.

Both systems take the same raw pipes (48 kHz mono s16le FIFOs): a writer
thread writes a signal into the sender's FIFO in 10 ms pieces at real-time
pace, as a microphone's driver would hand them over; a reader thread reads
the receiver's FIFO and plays what it reads back to back, as a speaker
would. Between them a UDP relay in this script passes the sender's RTP
packets on, dropping a share of them (seeded), and notes when each arrived.

The signal: a 300 Hz tone (amplitude 2000) throughout, so that missing
sound shows, with a 10 ms 1 kHz burst (amplitude 16000) every 500 ms at
varying places within the frames, for latency.

Figures per system and loss:
  latency   from a burst's onset written to the sender's pipe (the moment
            its 10 ms piece was written, less the samples after the onset in
            that piece) to its onset read from the receiver's pipe: median
            and p99 over every burst of every round;
  glitches  20 ms blocks of the input that had sound (all of them but the
            start and end margins) whose place in the output, at the run's
            median latency, is missing (less than half of it written) or
            silent (20 dB or more below the input's block; concealment that
            fades out counts once it has faded that far);
  cpu       the sender's and the receiver's CPU (linkctl: its TX thread,
            and its RX threads; GStreamer: the whole process of each pipe);
  where     for each burst: capture (onset written to its packet reaching
            the relay: the rest of its frame, encoding, sending), playout
            wait (packet at the relay to its frame starting to play: the
            network, waiting for a playout tick, the jitter cushion) and
            the decoder's delay (the encoder's look-ahead and anything else
            between the frame's start and the onset within it).

GStreamer runs at the lowest rtpjitterbuffer latency, of a ladder tried
first, that gives no more glitches than linkctl did in the same try, in
three variants: neither PLC nor FEC, PLC, PLC and in-band FEC. The last
line compares linkctl, over both loss settings, with the variant of the
lowest median latency among those with no more glitches in all than
linkctl (the fewest glitches when none has):
  vs-gstreamer median-ratio R p99-ratio Q glitches linkctl G1 gstreamer G2 cpu-ratio C
"""
import argparse
import array
import math
import os
import random
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench_util import free_port, percentile, thread_cpu

RATE = 48000
PIECE = 480  # the writer's 10 ms pieces
FRAME = 960  # 20 ms frames, both systems
BITRATE_KBPS = 32  # linkctl's default; GStreamer is given the same
PERIOD = RATE // 2  # a burst every 500 ms
BURST = RATE // 100
LADDER = [0, 10, 20, 40, 80]  # rtpjitterbuffer latencies tried, in ms
LOSSES = [0.0, 0.05]
# Opus's look-ahead in the voice application (both systems): 2.5 ms and
# 4 ms of delay compensation; RESTRICTED_LOWDELAY has only the 2.5 ms.
CODEC_DELAY_MS = float(os.environ.get("VS_CODEC_DELAY_MS", "6.5"))


def make_signal(seconds):
    """The samples, and the onsets of the bursts."""
    n = int(seconds * RATE)
    samples = array.array("h", bytes(2 * n))
    lead = RATE // 2  # silence first: both ends settle
    for i in range(lead, n):
        samples[i] = int(2000 * math.sin(2 * math.pi * 300 * i / RATE))
    onsets = []
    k = 0
    for start in range(lead + PERIOD, n - PERIOD, PERIOD):
        start += (k * 397) % FRAME  # every place within a frame in turn
        k += 1
        for i in range(BURST):
            samples[start + i] = int(16000 * math.sin(2 * math.pi * 1000 * i / RATE))
        onsets.append(start)
    return samples, onsets


class Relay:
    """UDP from the sender to the receiver, dropping a seeded share."""

    def __init__(self, to_port, loss, seed):
        self.inbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.inbound.bind(("127.0.0.1", 0))
        self.outbound = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.outbound.bind(("127.0.0.1", 0))
        self.in_port = self.inbound.getsockname()[1]
        self.out_port = self.outbound.getsockname()[1]
        self.to = ("127.0.0.1", to_port)
        self.loss = loss
        self.random = random.Random(seed)
        self.arrivals = []  # (monotonic ns, sequence, marker)
        self.dropped = 0
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop:
            ready, _, _ = select.select([self.inbound, self.outbound], [], [], 0.05)
            for s in ready:
                data = s.recv(2048)
                if s is self.outbound or len(data) < 12:
                    continue  # the receiver's own packets back: not relayed
                now = time.monotonic_ns()
                self.arrivals.append((now, (data[2] << 8) | data[3], data[1] >> 7))
                if self.loss > 0 and self.random.random() < self.loss:
                    self.dropped += 1
                    continue
                self.outbound.sendto(data, self.to)

    def close(self):
        self.stop = True
        self.thread.join()
        self.inbound.close()
        self.outbound.close()


def open_reading(path):
    """A FIFO opened for reading without waiting for a writer, then blocking."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    os.set_blocking(fd, True)
    return fd


class Reader:
    """Reads the receiver's FIFO and plays it back to back: each sample's
    time is when it would be heard."""

    def __init__(self, fd):
        self.fd = fd
        self.chunks = []  # (heard ns of the first sample, bytes)
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        end = 0  # when the last sample read so far finishes playing
        pending = b""
        while not self.stop:
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            data = os.read(self.fd, 65536)
            now = time.monotonic_ns()
            if not data:
                time.sleep(0.005)
                continue
            data = pending + data
            whole = len(data) // 2 * 2
            pending = data[whole:]
            start = max(now, end)
            self.chunks.append((start, data[:whole]))
            end = start + (whole // 2) * 1000000000 // RATE

    def close(self):
        self.stop = True
        self.thread.join()
        os.close(self.fd)

    def timeline(self):
        """(first heard ns, samples, covered): samples on one grid of 1/RATE."""
        if not self.chunks:
            return 0, array.array("h"), bytearray()
        base = self.chunks[0][0]
        last_start, last = self.chunks[-1]
        n = int((last_start - base) * RATE // 1000000000) + len(last) // 2 + 1
        samples = array.array("h", bytes(2 * n))
        covered = bytearray(n)
        for start, data in self.chunks:
            chunk = array.array("h")
            chunk.frombytes(data)
            at = int(round((start - base) * RATE / 1e9))
            count = min(len(chunk), n - at)
            samples[at:at + count] = chunk[:count]
            covered[at:at + count] = b"\x01" * count
        return base, samples, covered


def linkctl_receiver(build, port, target_port, fifo):
    env = clean_env(AUDIOLINK_CAPTURE="null", AUDIOLINK_PLAYBACK="raw:" + fifo)
    return subprocess.Popen([os.path.join(build, "linkctl"), "50", "50", str(port),
                             "127.0.0.1:%d" % target_port], stdin=subprocess.PIPE, env=env)


def linkctl_sender(build, port, target_port, fifo):
    env = clean_env(AUDIOLINK_CAPTURE="raw:" + fifo, AUDIOLINK_PLAYBACK="null")
    return subprocess.Popen([os.path.join(build, "linkctl"), "50", "50", str(port),
                             "127.0.0.1:%d" % target_port], stdin=subprocess.PIPE, env=env)


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("AUDIOLINK_") and k != "COM_CLASS_PATH"}
    # Like for like: the GStreamer pipelines do no echo cancellation or noise
    # suppression, so linkctl does none here either (aec_cpu.py measures what
    # they cost).
    env.update(AUDIOLINK_AEC="off", AUDIOLINK_NS="off")
    env.update(extra)
    return env


# GStreamer's variants: whether the sender's encoder adds in-band FEC, and
# the receiver's decoder.
GST_VARIANTS = {
    "gst-plain": (False, "opusdec plc=false"),
    "gst-plc": (False, "opusdec plc=true"),
    "gst-fec": (True, "opusdec plc=true use-inband-fec=true"),
}
SYSTEMS = ["linkctl"] + list(GST_VARIANTS)


def gst_sender(fifo, to_port, fec):
    fd = open_reading(fifo)
    encoder = ("opusenc frame-size=20 bitrate=%d audio-type=voice" % (BITRATE_KBPS * 1000)
               + (" inband-fec=true packet-loss-percentage=5" if fec else ""))
    pipeline = ("fdsrc fd=0 blocksize=%d ! rawaudioparse use-sink-caps=false format=pcm "
                "pcm-format=s16le sample-rate=48000 num-channels=1 ! audioconvert ! %s ! "
                "rtpopuspay pt=111 ! udpsink host=127.0.0.1 port=%d sync=false async=false"
                % (2 * PIECE, encoder, to_port))
    p = subprocess.Popen(["gst-launch-1.0", "-q"] + pipeline.split(), stdin=fd,
                         stdout=subprocess.DEVNULL)
    os.close(fd)
    return p


def gst_receiver(port, fifo, latency_ms, decoder):
    caps = ("caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,"
            "payload=111")
    pipeline = ("udpsrc port=%d %s ! rtpjitterbuffer latency=%d do-lost=true ! rtpopusdepay ! %s ! "
                "audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! "
                "filesink location=%s buffer-mode=unbuffered sync=true"
                % (port, caps, latency_ms, decoder, fifo))
    return subprocess.Popen(["gst-launch-1.0", "-q"] + pipeline.split(),
                            stdout=subprocess.DEVNULL)


def stop_process(p, linkctl):
    if linkctl:
        try:
            p.stdin.write(b"stop\n")
            p.stdin.close()
        except OSError:
            pass
    else:
        p.send_signal(signal.SIGINT)
    try:
        p.wait(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


def run_once(build, system, loss, latency_ms, seconds, seed):
    """One sender and receiver; returns the measurements."""
    samples, onsets = make_signal(seconds)
    directory = tempfile.mkdtemp(prefix="audiolink-vs-")
    fifo_in = os.path.join(directory, "capture.raw")
    fifo_out = os.path.join(directory, "playback.raw")
    os.mkfifo(fifo_in)
    os.mkfifo(fifo_out)
    linkctl = system == "linkctl"
    receiver_port, sender_port = free_port(), free_port()
    relay = Relay(receiver_port, loss, seed)
    reader = Reader(open_reading(fifo_out))
    if linkctl:
        receiver = linkctl_receiver(build, receiver_port, relay.out_port, fifo_out)
        sender = linkctl_sender(build, sender_port, relay.in_port, fifo_in)
    else:
        fec, decoder = GST_VARIANTS[system]
        receiver = gst_receiver(receiver_port, fifo_out, latency_ms, decoder)
        sender = gst_sender(fifo_in, relay.in_port, fec)
    time.sleep(0.8)
    writes = []
    writer_fd = os.open(fifo_in, os.O_WRONLY)  # the sender holds it open for reading
    data = samples.tobytes()
    t0 = time.monotonic_ns()
    cpu_from = None
    for i in range(0, len(samples) // PIECE):
        due = t0 + i * 10000000
        delay = (due - time.monotonic_ns()) / 1e9
        if delay > 0:
            time.sleep(delay)
        os.write(writer_fd, data[2 * PIECE * i:2 * PIECE * (i + 1)])
        writes.append(time.monotonic_ns())
        if i == 100:  # CPU over the steady part
            cpu_from = (time.monotonic(), cpu_of(system, sender, receiver))
    cpu_to = (time.monotonic(), cpu_of(system, sender, receiver))
    time.sleep(0.6)
    os.close(writer_fd)
    stop_process(sender, linkctl)
    stop_process(receiver, linkctl)
    reader.close()
    relay.close()
    shutil.rmtree(directory, ignore_errors=True)
    elapsed = cpu_to[0] - cpu_from[0]
    cpu = ((cpu_to[1][0] - cpu_from[1][0]) / elapsed, (cpu_to[1][1] - cpu_from[1][1]) / elapsed)
    return judge(samples, onsets, writes, reader, relay, cpu)


def cpu_of(system, sender, receiver):
    if system == "linkctl":
        return (thread_cpu(sender.pid, {"audiolink-tx"}),
                thread_cpu(receiver.pid, {"audiolink-rxnet", "audiolink-play"}))
    return thread_cpu(sender.pid), thread_cpu(receiver.pid)


def written_ns(writes, sample):
    """When a sample was 'spoken': its piece's write, less what followed it."""
    piece = sample // PIECE
    return writes[piece] - (PIECE * (piece + 1) - sample) * 1000000000 // RATE


def judge(samples, onsets, writes, reader, relay, cpu):
    base, out, covered = reader.timeline()
    result = {"latency": [], "glitches": 0, "blocks": 0, "cpu": cpu, "capture": [],
              "playout": [], "decoder": [], "lost": relay.dropped}
    # The packet of each frame: the first packet at the relay is frame 0
    # (both senders start framing at the pipe's first byte).
    packets = {}
    first_seq = None
    for at, seq, _ in relay.arrivals:
        if first_seq is None:
            first_seq = seq
        packets.setdefault((seq - first_seq) & 0xffff, at)
    for onset in onsets:
        sent = written_ns(writes, onset)
        first = int((sent - base) * RATE // 1000000000)
        if first < 0 or first >= len(out):
            continue
        for i in range(max(first, 0), min(len(out), first + RATE // 2)):
            if covered[i] and abs(out[i]) > 8000:
                heard = base + i * 1000000000 // RATE
                result["latency"].append((heard - sent) / 1e6)
                frame = onset // FRAME
                if frame in packets:
                    offset_ns = (onset % FRAME) * 1000000000 // RATE
                    capture = (packets[frame] - sent) / 1e6
                    framing = (FRAME - onset % FRAME) * 1000 / RATE
                    result["capture"].append((framing, capture - framing))
                    # From the packet to where the onset's frame starts in
                    # the output: the network, the wait for a playout tick,
                    # the jitter cushion, and the codec's delay (the
                    # encoder's look-ahead), which shifts the frame's sound.
                    wait = (heard - offset_ns - packets[frame]) / 1e6 - CODEC_DELAY_MS
                    result["playout"].append(wait)
                break
    if not result["latency"]:
        return result
    median_ns = statistics.median(result["latency"]) * 1e6
    # Glitches: input blocks of sound (after the lead-in and the first burst,
    # before the last second) whose place in the output is silent or
    # missing.
    for start in range(RATE, len(samples) - RATE, FRAME):
        result["blocks"] += 1
        at = int((written_ns(writes, start) + median_ns - base) * RATE // 1e9)
        if at < 0 or at + FRAME > len(out):
            result["glitches"] += 1
            continue
        block = out[at:at + FRAME]
        have = sum(covered[at:at + FRAME])
        energy = math.sqrt(sum(s * s for s in block) / FRAME)
        wanted = math.sqrt(sum(s * s for s in samples[start:start + FRAME]) / FRAME)
        if have < FRAME // 2 or energy < 0.1 * wanted:
            result["glitches"] += 1
    return result


def merge(results):
    total = {"latency": [], "glitches": 0, "blocks": 0, "capture": [], "playout": [], "cpu": [],
             "lost": 0, "run_medians": []}
    for r in results:
        if r["latency"]:
            total["run_medians"].append(statistics.median(r["latency"]))
        for key in ("latency", "capture", "playout"):
            total[key] += r[key]
        total["glitches"] += r["glitches"]
        total["blocks"] += r["blocks"]
        total["lost"] += r["lost"]
        total["cpu"].append(r["cpu"])
    return total


def describe(name, loss, latency_ms, m):
    lat = m["latency"]
    if not lat:
        return "%-12s loss %2d%%: no burst came through" % (name, loss * 100)
    tx = statistics.mean(c[0] for c in m["cpu"]) * 100
    rx = statistics.mean(c[1] for c in m["cpu"]) * 100
    jb = "" if latency_ms is None else " jb %3d ms" % latency_ms
    where = ""
    if m["capture"]:
        where = ("\n    where (medians, ms): frame filling %.1f, encode+send+relay %.2f, codec "
                 "delay %.1f, packet to its frame playing %.1f (p99 %.1f)"
                 % (statistics.median(c[0] for c in m["capture"]),
                    statistics.median(c[1] for c in m["capture"]), CODEC_DELAY_MS,
                    statistics.median(m["playout"]), percentile(m["playout"], 99)))
    # Each run's median apart: a run that settled a frame later (a late
    # packet, a wait for FEC) shows there.
    runs = "%.1f-%.1f" % (min(m["run_medians"]), max(m["run_medians"]))
    return ("%-12s loss %2d%%%s: latency median %.1f p99 %.1f ms (%d bursts; runs' medians %s), "
            "glitches %d/%d, cpu send %.2f%% recv %.2f%%%s"
            % (name, loss * 100, jb, statistics.median(lat), percentile(lat, 99), len(lat), runs,
               m["glitches"], m["blocks"], tx, rx, where))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=6)
    parser.add_argument("--try-seconds", type=float, default=4)
    args = parser.parse_args()
    if shutil.which("gst-launch-1.0") is None:
        sys.exit("gst-launch-1.0 is not installed")

    # The ladder: GStreamer's lowest jitter-buffer latency with no more
    # glitches than linkctl, per loss setting and variant.
    chosen = {}
    for loss in LOSSES:
        ours = run_once(args.build, "linkctl", loss, None, args.try_seconds, 7)["glitches"]
        for variant in GST_VARIANTS:
            pick, tried = LADDER[-1], []
            for latency_ms in LADDER:
                g = run_once(args.build, variant, loss, latency_ms, args.try_seconds, 7)["glitches"]
                tried.append("%d:%d" % (latency_ms, g))
                if g <= ours:
                    pick = latency_ms
                    break
            chosen[(loss, variant)] = pick
            print("ladder %s loss %d%%: linkctl %d glitches; tried %s; jitter buffer %d ms%s"
                  % (variant, loss * 100, ours, " ".join(tried), pick,
                     "" if tried[-1].startswith("%d:" % pick) and int(tried[-1].split(":")[1])
                     <= ours else " (none matched: the highest)"), flush=True)

    results = {}
    for r in range(args.rounds):
        for loss in LOSSES:
            for system in SYSTEMS:
                latency_ms = chosen.get((loss, system))
                results.setdefault((system, loss), []).append(
                    run_once(args.build, system, loss, latency_ms, args.seconds, 100 + r))
    merged = {key: merge(value) for key, value in results.items()}
    for loss in LOSSES:
        for system in SYSTEMS:
            print(describe(system, loss, chosen.get((loss, system)), merged[(system, loss)]))

    def pooled(system):
        lat, glitches, cpu = [], 0, []
        for loss in LOSSES:
            m = merged[(system, loss)]
            lat += m["latency"]
            glitches += m["glitches"]
            cpu += [c[0] + c[1] for c in m["cpu"]]
        return lat, glitches, statistics.mean(cpu)

    ours = pooled("linkctl")
    variants = {name: pooled(name) for name in GST_VARIANTS}
    if not ours[0] or not all(v[0] for v in variants.values()):
        sys.exit("no burst came through")
    fair = [name for name, v in variants.items() if v[1] <= ours[1]]
    if fair:
        best = min(fair, key=lambda name: statistics.median(variants[name][0]))
    else:
        best = min(variants, key=lambda name: variants[name][1])
    theirs = variants[best]
    # Every variant side by side, so that a choice the glitch rule forces
    # (a variant far slower, the only one with no more glitches) does not
    # hide how linkctl stands against the others.
    for name, v in variants.items():
        print("against %-9s median-ratio %.2f p99-ratio %.2f glitches linkctl %d gstreamer %d"
              % (name, statistics.median(ours[0]) / statistics.median(v[0]),
                 percentile(ours[0], 99) / percentile(v[0], 99), ours[1], v[1]))
    print("compared with %s (%s)" % (best, "the lowest median latency with no more glitches"
                                     if fair else "none had no more glitches: the fewest"))
    print("vs-gstreamer median-ratio %.2f p99-ratio %.2f glitches linkctl %d gstreamer %d "
          "cpu-ratio %.2f"
          % (statistics.median(ours[0]) / statistics.median(theirs[0]),
             percentile(ours[0], 99) / percentile(theirs[0], 99), ours[1], theirs[1],
             ours[2] / theirs[2]))


if __name__ == "__main__":
    main()
