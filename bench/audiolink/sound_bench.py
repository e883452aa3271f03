#!/usr/bin/env python3
"""linkctl against GStreamer through a sound server: the room loop.

Starts a PulseAudio server of its own (headless, in a directory of its own,
never a user's session; stopped at the end) with one null sink, "room".
End A captures the room's monitor and sends to end B over RTP/UDP on
loopback; B plays into the room. A click played into the room comes back
one loop later, mouth to ear, and every time is on the room's one clock:
the recording of its monitor. The loop's gain is 0.25 (B's speaker volume
25 for linkctl, a volume element for GStreamer), so each round is 12 dB
down and it dies out.

Configurations, several rounds, alternating:
  linkctl      A with AUDIOLINK_CAPTURE=pulse (PULSE_SOURCE=room.monitor),
               B with AUDIOLINK_PLAYBACK=pulse (PULSE_SINK=room): the
               component as the server's own client; echo cancellation and
               noise suppression off
  linkctl-alsa the same through ALSA's default (the pulse plugin), as
               linkctl runs when no device is named
  gst-pulse    pulsesrc / pulsesink, buffer-time 20 ms, latency-time 10 ms,
               opus 20 ms frames at 32 kbps over RTP/UDP, rtpjitterbuffer
               latency 20
  gst-alsa     the same with alsasrc / alsasink device=pulse
  floor        the server's own round trip: parec from the monitor and
               pacat into the room at --latency-msec N, the bytes passed
               on by this script as they come
  (--pulse-latency-msec LIST adds linkctl-alsa with PULSE_LATENCY_MSEC=N,
  which ALSA's pulse plugin reads; the component never sets it)

The injected signal (room_signal.py): a 300 Hz tone with a 10 ms 1 kHz
burst every 500 ms. Figures: loop latency per burst (median, p99),
glitches (20 ms blocks the loop played silent or 20 dB below what the room
held one loop before), CPU of each process and of the server. Last line:
  vs-gstreamer-sound median-ratio R p99-ratio Q glitches linkctl G1 gstreamer G2 floor-ms F
against the GStreamer configuration of the lower median.
"""
import argparse
import array
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from bench_util import free_port, percentile, thread_cpu
import room_signal as rs

GAIN_VOLUME = 25  # linkctl's speaker volume for a gain of 0.25: (25/50)^2
BITRATE = 32000
GST_BUFFER_US = 20000
GST_LATENCY_US = 10000
GST_JITTER_MS = 20


class Server:
    """A PulseAudio server of this run's own, as the sound tests start it
    (components/audiolink/tests/support/sound_server.h)."""

    def __init__(self, directory):
        self.root = os.path.join(directory, "pulse")
        for sub in ("", "run", "home", "state"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700, exist_ok=True)
        with open(os.path.join(self.root, "server.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s/run/native "
                    "auth-anonymous=1\n" % self.root)
            f.write("load-module module-null-sink sink_name=room rate=48000 channels=1\n")
        with open(os.path.join(self.root, "client.conf"), "w") as f:
            f.write("autospawn = no\n")
        self.log = open(os.path.join(self.root, "server.log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
             "--disallow-exit", "--use-pid-file=no", "--log-target=stderr", "--log-level=info",
             "-F", os.path.join(self.root, "server.pa")],
            env=self.env(), stdout=self.log, stderr=self.log, stdin=subprocess.DEVNULL)
        due = time.monotonic() + 10
        while time.monotonic() < due:
            if self.process.poll() is not None:
                sys.exit("the sound server ended at once; its log: " + self.log.name)
            probe = subprocess.run(["pactl", "info"], env=self.env(), capture_output=True,
                                   timeout=5)
            if probe.returncode == 0:
                return
            time.sleep(0.05)
        self.stop()
        sys.exit("the sound server did not answer in 10 s; its log: " + self.log.name)

    def env(self, sink=None, source=None, base=None):
        """A client's environment: this server only, no user's files, no
        autospawn, no session bus."""
        env = dict(base if base is not None else os.environ)
        for key in list(env):
            if key.startswith("PULSE_") or key.startswith("AUDIOLINK_"):
                del env[key]
        env.update(XDG_RUNTIME_DIR=self.root + "/run", PULSE_RUNTIME_PATH=self.root + "/run",
                   PULSE_STATE_PATH=self.root + "/state", HOME=self.root + "/home",
                   PULSE_CLIENTCONFIG=self.root + "/client.conf",
                   PULSE_SERVER="unix:%s/run/native" % self.root,
                   DBUS_SESSION_BUS_ADDRESS="unix:path=%s/no-bus" % self.root)
        if sink:
            env["PULSE_SINK"] = sink
        if source:
            env["PULSE_SOURCE"] = source
        return env

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def raw_args(latency_ms):
    return ["--raw", "--format=s16le", "--rate=48000", "--channels=1",
            "--latency-msec=%d" % latency_ms]


class Ends:
    """The two ends of one configuration: processes to measure and stop."""

    def __init__(self):
        self.processes = []  # (name, Popen, how to stop: "stdin", "int")
        self.threads = []
        self.stats = None
        self.logs = []

    def cpu(self):
        return {name: thread_cpu(p.pid) for name, p, _ in self.processes}

    def stop(self):
        for _, p, how in self.processes:
            try:
                if how == "stdin":
                    p.stdin.write(b"stop\n")
                    p.stdin.close()
                else:
                    p.send_signal(signal.SIGINT)
            except OSError:
                pass
        for _, p, _ in self.processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for t in self.threads:
            t.join(timeout=2)


def start_linkctl(build, server, directory, param):
    device, pulse_latency = param
    ends = Ends()
    port_a, port_b = free_port(), free_port()
    ends.stats = os.path.join(directory, "b.stats")
    for name, port, peer, volume, extra in [
            ("b", port_b, port_a, GAIN_VOLUME,
             dict(AUDIOLINK_CAPTURE="null", AUDIOLINK_PLAYBACK=device, PULSE_SINK="room",
                  AUDIOLINK_STATS=ends.stats)),
            ("a", port_a, port_b, 50,
             dict(AUDIOLINK_CAPTURE=device, AUDIOLINK_PLAYBACK="null",
                  PULSE_SOURCE="room.monitor"))]:
        env = server.env()
        # Like for like: GStreamer does no echo cancellation nor noise
        # suppression here.
        env.update(AUDIOLINK_AEC="off", AUDIOLINK_NS="off",
                   AUDIOLINK_LOG=os.path.join(directory, name + ".log"), **extra)
        if pulse_latency is not None:
            env["PULSE_LATENCY_MSEC"] = str(pulse_latency)
        ends.logs.append(env["AUDIOLINK_LOG"])
        p = subprocess.Popen([os.path.join(build, "linkctl"), str(volume), "50", str(port),
                              "127.0.0.1:%d" % peer], stdin=subprocess.PIPE, env=env,
                             stdout=subprocess.DEVNULL)
        ends.processes.append(("linkctl-" + name, p, "stdin"))
    return ends


def start_gstreamer(server, elements):
    """elements: "pulse" (pulsesrc/pulsesink) or "alsa" (alsasrc/alsasink
    device=pulse)."""
    ends = Ends()
    port = free_port()
    timing = "buffer-time=%d latency-time=%d" % (GST_BUFFER_US, GST_LATENCY_US)
    if elements == "pulse":
        source, sink = "pulsesrc device=room.monitor " + timing, "pulsesink device=room " + timing
    else:
        source, sink = "alsasrc device=pulse " + timing, "alsasink device=pulse " + timing
    caps = "application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111"
    receiver = ("udpsrc port=%d caps=%s ! rtpjitterbuffer latency=%d do-lost=true ! "
                "rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                "volume volume=%.2f ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! %s"
                % (port, caps, GST_JITTER_MS, rs.LOOP_GAIN, sink))
    sender = ("%s ! audio/x-raw,format=S16LE,rate=48000,channels=1 ! audioconvert ! "
              "opusenc frame-size=20 bitrate=%d audio-type=voice ! rtpopuspay pt=111 ! "
              "udpsink host=127.0.0.1 port=%d sync=false async=false"
              % (source, BITRATE, port))
    for name, pipeline, env in [("gst-recv", receiver, server.env(sink="room")),
                                ("gst-send", sender, server.env(source="room.monitor"))]:
        p = subprocess.Popen(["gst-launch-1.0", "-q"] + pipeline.split(), env=env,
                             stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        ends.processes.append((name, p, "int"))
    return ends


def start_floor(server, latency_ms):
    """parec | (this script) | pacat. What parec delivers before pacat has
    started is dropped, so that no backlog from the start-up stays in the
    loop as latency."""
    ends = Ends()
    volume = str(int(round(rs.LOOP_GAIN ** (1 / 3) * 65536)))  # the server's cubic volume
    play = subprocess.Popen(["pacat", "--playback", "-d", "room", "--volume=" + volume]
                            + raw_args(latency_ms), env=server.env(), stdin=subprocess.PIPE,
                            stdout=subprocess.DEVNULL)
    record = subprocess.Popen(["parec", "-d", "room.monitor"] + raw_args(latency_ms),
                              env=server.env(), stdout=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
    start = time.monotonic() + 0.3

    def relay():
        while True:
            data = os.read(record.stdout.fileno(), 4096)
            if not data:
                break
            if time.monotonic() < start:
                continue
            try:
                play.stdin.write(data)
                play.stdin.flush()
            except OSError:
                break
        try:
            play.stdin.close()
        except OSError:
            pass

    thread = threading.Thread(target=relay, daemon=True)
    thread.start()
    ends.processes = [("parec", record, "int"), ("pacat", play, "int")]
    ends.threads = [thread]
    return ends


def stats_medians(path):
    """Medians of B's stats lines (after the first two seconds)."""
    fields = {"latency_ms": [], "depth_ms": [], "jitter_ms": [], "concealed": [], "dropped": []}
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError:
        return {}
    last = {}
    for line in lines:
        values = dict(item.split("=", 1) for item in line.split() if "=" in item)
        if not values or float(values.get("t", 0)) < 2:
            continue
        for key in ("latency_ms", "depth_ms", "jitter_ms"):
            if key in values:
                fields[key].append(float(values[key]))
        last = values
    result = {key: statistics.median(v) for key, v in fields.items() if v}
    for key in ("concealed", "dropped", "late", "lost"):
        if key in last:
            result[key] = int(last[key])
    return result


def server_buffers(server, pids):
    """What the server holds for each stream of these processes, in ms, as
    it reports it: (kind, pid) -> (buffer, device) where a playback
    stream's buffer is what it holds queued and device the sink's latency,
    and a capture stream's the same with the source's."""
    found = {}
    for kind, key in (("sink-inputs", "sink_latency_usec"),
                      ("source-outputs", "source_latency_usec")):
        try:
            out = subprocess.run(["pactl", "-f", "json", "list", kind], env=server.env(),
                                 capture_output=True, text=True, timeout=5).stdout
            streams = json.loads(out)
        except (OSError, ValueError, subprocess.TimeoutExpired):
            continue
        for stream in streams:
            try:
                pid = int(stream["properties"].get("application.process.id", "0"))
            except (KeyError, ValueError, AttributeError):
                continue
            if pid in pids:
                found[(kind, pid)] = (stream.get("buffer_latency_usec", 0) / 1000,
                                      stream.get(key, 0) / 1000)
    return found


def run_once(build, server, config, seconds, work):
    name, kind, param = config
    directory = tempfile.mkdtemp(prefix="run-", dir=work)
    samples, onsets, tone = rs.make_signal(seconds)
    signal_path = os.path.join(directory, "signal.raw")
    with open(signal_path, "wb") as f:
        f.write(samples.tobytes())
    recording = os.path.join(directory, "room.raw")
    with open(recording, "wb") as out:
        recorder = subprocess.Popen(["parec", "-d", "room.monitor"] + raw_args(50),
                                    env=server.env(), stdout=out, stdin=subprocess.DEVNULL)
    if kind == "linkctl":
        ends = start_linkctl(build, server, directory, param)
    elif kind == "floor":
        ends = start_floor(server, param)
    else:
        ends = start_gstreamer(server, param)
    time.sleep(1.5)  # both ends connected and running
    with open(signal_path, "rb") as source:
        # A deep buffer: the injector must never run dry (it would slip).
        injector = subprocess.Popen(["pacat", "--playback", "-d", "room"] + raw_args(200),
                                    env=server.env(), stdin=source)
    time.sleep(1.0)
    cpu_from = (time.monotonic(), ends.cpu(), thread_cpu(server.process.pid))
    names = {p.pid: name for name, p, _ in ends.processes}
    buffers = []
    for _ in range(3):
        time.sleep(max(0.0, len(samples) / rs.RATE - 2.0) / 4)
        buffers.append(server_buffers(server, set(names)))
    time.sleep(max(0.0, len(samples) / rs.RATE - 2.0) / 4)
    cpu_to = (time.monotonic(), ends.cpu(), thread_cpu(server.process.pid))
    try:
        injector.wait(timeout=10)
    except subprocess.TimeoutExpired:
        injector.kill()
        injector.wait()
    time.sleep(0.5)
    ends.stop()
    recorder.send_signal(signal.SIGINT)
    try:
        recorder.wait(timeout=5)
    except subprocess.TimeoutExpired:
        recorder.kill()
        recorder.wait()
    m = array.array("h")
    with open(recording, "rb") as f:
        data = f.read()
    m.frombytes(data[:len(data) // 2 * 2])
    result = rs.judge(m, samples, onsets, tone)
    elapsed = cpu_to[0] - cpu_from[0]
    result["cpu"] = {key: (cpu_to[1][key] - cpu_from[1][key]) / elapsed for key in cpu_to[1]}
    result["cpu"]["server"] = (cpu_to[2] - cpu_from[2]) / elapsed
    result["buffers"] = {}
    for sample in buffers:
        for (kind, pid), value in sample.items():
            label = "%s %s" % (names[pid], "playback" if kind == "sink-inputs" else "capture")
            result["buffers"].setdefault(label, []).append(value)
    result["stats"] = stats_medians(ends.stats) if ends.stats else {}
    result["shapes"] = []
    for log in ends.logs:
        try:
            with open(log) as f:
                # Without the log's time stamp, so that each shape shows once.
                result["shapes"] += [line.strip().split(": ", 1)[-1] for line in f
                                     if "alsa " in line and "period" in line]
        except OSError:
            pass
    shutil.rmtree(directory, ignore_errors=True)
    return result


def merge(results):
    total = {"latency": [], "glitches": 0, "blocks": 0, "missing": 0, "slips": 0, "gains": [],
             "cpu": {}, "stats": [], "shapes": set(), "run_medians": [], "buffers": {}}
    for r in results:
        total["latency"] += r["latency"]
        if r["latency"]:
            total["run_medians"].append(statistics.median(r["latency"]))
        total["glitches"] += r["glitches"]
        total["blocks"] += r["blocks"]
        total["missing"] += r["missing"]
        total["slips"] += r["injector_slips"]
        total["gains"].append(r["gain"])
        for key, value in r["cpu"].items():
            total["cpu"].setdefault(key, []).append(value)
        if r["stats"]:
            total["stats"].append(r["stats"])
        total["shapes"].update(r["shapes"])
        for label, values in r["buffers"].items():
            total["buffers"].setdefault(label, []).extend(values)
    return total


def describe(name, m):
    lat = m["latency"]
    if not lat:
        return "%-16s no click came back (%d missing)" % (name, m["missing"])
    cpu = " ".join("%s %.2f%%" % (key, statistics.mean(v) * 100) for key, v in m["cpu"].items())
    line = ("%-16s median %6.1f  p99 %6.1f ms  runs' medians %5.1f-%5.1f  clicks %d (%d missing)"
            "  glitches %d/%d  loop gain %.2f\n%16s cpu: %s"
            % (name, statistics.median(lat), percentile(lat, 99), min(m["run_medians"]),
               max(m["run_medians"]), len(lat), m["missing"], m["glitches"], m["blocks"],
               statistics.median(m["gains"]), "", cpu))
    if m["slips"]:
        line += "; injector slipped %d times" % m["slips"]
    if m["stats"]:
        keys = ("latency_ms", "depth_ms", "jitter_ms")
        parts = ["%s %.1f" % (k, statistics.median(s[k] for s in m["stats"] if k in s))
                 for k in keys if any(k in s for s in m["stats"])]
        counts = ["%s %d" % (k, sum(s.get(k, 0) for s in m["stats"]))
                  for k in ("concealed", "dropped", "late", "lost")]
        line += "\n%16s B's stats (medians): %s; %s" % ("", ", ".join(parts), ", ".join(counts))
    if m["buffers"]:
        line += "\n%16s the server holds (ms, medians): %s" % ("", "; ".join(
            "%s %.1f + %s %.1f" % (label, statistics.median(v[0] for v in values),
                                   "sink" if label.endswith("playback") else "source",
                                   statistics.median(v[1] for v in values))
            for label, values in sorted(m["buffers"].items())))
    for shape in sorted(m["shapes"]):
        line += "\n%16s %s" % ("", shape)
    return line


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=8)
    parser.add_argument("--floor-latency-msec", default="5,20",
                        help="comma-separated --latency-msec values of the floor's parec and "
                        "pacat; the first is the last line's floor")
    parser.add_argument("--pulse-latency-msec", default="",
                        help="comma-separated PULSE_LATENCY_MSEC values to try for linkctl")
    args = parser.parse_args()
    for tool in ("pulseaudio", "pactl", "pacat", "parec", "gst-launch-1.0"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is not installed (scripts/install-deps sound bench)")

    floors = [int(v) for v in args.floor_latency_msec.split(",") if v]
    if not floors:
        sys.exit("--floor-latency-msec needs a value")
    configs = [("linkctl", "linkctl", ("pulse", None)),
               ("linkctl-alsa", "linkctl", ("default", None)), ("gst-pulse", "gst", "pulse"),
               ("gst-alsa", "gst", "alsa")]
    configs += [("floor %d ms" % v, "floor", v) for v in floors]
    for value in filter(None, args.pulse_latency_msec.split(",")):
        configs.append(("linkctl-alsa PLM=%d" % int(value), "linkctl", ("default", int(value))))

    work = tempfile.mkdtemp(prefix="audiolink-sound-")
    server = Server(work)
    results = {}
    died = None
    try:
        for r in range(args.rounds):
            # A different order each round: no configuration always follows
            # the same one.
            order = configs[r % len(configs):] + configs[:r % len(configs)]
            for config in order:
                result = run_once(args.build, server, config, args.seconds, work)
                # A server that went away mid-run leaves figures that mean
                # nothing: stop, and keep its log.
                if server.process.poll() is not None:
                    died = "the sound server ended (status %s) during a %s run" % (
                        server.process.returncode, config[0])
                    break
                results.setdefault(config[0], []).append(result)
                print(".", end="", flush=True, file=sys.stderr)
            if died:
                break
    finally:
        server.stop()
        if died is None:
            shutil.rmtree(work, ignore_errors=True)
    print(file=sys.stderr)
    if died:
        with open(server.log.name) as f:
            tail = f.read()[-2000:]
        sys.exit("%s; its log, %s, ends:\n%s" % (died, server.log.name, tail))
    merged = {name: merge(value) for name, value in results.items()}
    floor = "floor %d ms" % floors[0]
    print("room loop, %d rounds of %.0f s each; floor N ms: parec | pacat at --latency-msec N"
          % (args.rounds, args.seconds))
    for name, _, _ in configs:
        print(describe(name, merged[name]))

    ours = merged["linkctl"]
    gst = [name for name in ("gst-pulse", "gst-alsa") if merged[name]["latency"]]
    if not ours["latency"] or not gst or not merged[floor]["latency"]:
        sys.exit("no click came back in a configuration the last line needs")
    best = min(gst, key=lambda name: statistics.median(merged[name]["latency"]))
    theirs = merged[best]
    print("compared with %s (the GStreamer configuration of the lower median)" % best)
    print("vs-gstreamer-sound median-ratio %.2f p99-ratio %.2f glitches linkctl %d gstreamer %d "
          "floor-ms %.1f"
          % (statistics.median(ours["latency"]) / statistics.median(theirs["latency"]),
             percentile(ours["latency"], 99) / percentile(theirs["latency"], 99),
             ours["glitches"], theirs["glitches"],
             statistics.median(merged[floor]["latency"])))


if __name__ == "__main__":
    main()
