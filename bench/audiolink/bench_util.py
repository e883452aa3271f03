"""What the benchmark scripts share: a free UDP port, a process's CPU by
thread name, and a percentile."""
import math
import os
import socket


def free_port():
    """A UDP port on loopback that nothing holds just now."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def thread_cpu(pid, names=None):
    """CPU seconds used so far by the process's threads of these names (all
    of them when None); 0 when the process is gone."""
    ticks = 0
    task_dir = "/proc/%d/task" % pid
    try:
        tids = os.listdir(task_dir)
    except OSError:
        return 0
    for tid in tids:
        try:
            with open("%s/%s/comm" % (task_dir, tid)) as f:
                name = f.read().strip()
            with open("%s/%s/stat" % (task_dir, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # the thread ended meanwhile
        if names is None or name in names:
            ticks += int(fields[11]) + int(fields[12])
    return ticks / os.sysconf("SC_CLK_TCK")


def percentile(values, p):
    """The nearest-rank p-th percentile."""
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(math.ceil(p / 100 * len(ordered))) - 1)]
