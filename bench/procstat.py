#!/usr/bin/env python3
"""What a running process costs, read from /proc (Linux; under Wine a Windows process is one).

rss PID                 resident memory in kB
cpu PID                 CPU time so far in ms (user + system, all threads)
footprint BASE TAV SECONDS
                        resident and private memory, threads, then each thread's voluntary
                        context switches and CPU time over SECONDS of idling, for the baseline
                        program BASE beside Tavelin TAV; then what Tavelin's private memory
                        above the baseline's is made of, mapping by mapping.
idle SECONDS NAME=PID [NAME=PID ...]
                        each thread's voluntary context switches and CPU time over SECONDS
                        of idling, for every named process.
"""
import os
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def kb(value):
    return int(value.split()[0])


def cpu_ticks(path):
    with open(path) as f:
        stat = f.read()
    fields = stat[stat.rindex(")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def threads(pid):
    result = {}
    for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
        base = f"/proc/{pid}/task/{tid}"
        try:
            st = status(f"{pid}/task/{tid}")
            result[int(tid)] = (st["Name"], int(st["voluntary_ctxt_switches"]), cpu_ticks(f"{base}/stat"))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return result


def smaps(pid):
    """Private kB (clean + dirty) per mapping name; anonymous mappings are named [anon]."""
    groups = {}
    name = None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and ":" not in parts[0]:
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
            elif parts[0] in ("Private_Clean:", "Private_Dirty:"):
                groups[name] = groups.get(name, 0) + int(parts[1])
    return groups


def memory(pid):
    st = status(pid)
    return {
        "rss": kb(st["VmRSS"]),
        "anon": kb(st["RssAnon"]),
        "private": sum(smaps(pid).values()),
        "threads": int(st["Threads"]),
    }


def idle(names, seconds):
    """Each thread's voluntary context switches and CPU time over SECONDS, per named PID."""
    before = {pid: threads(pid) for pid in names}
    time.sleep(seconds)
    after = {pid: threads(pid) for pid in names}
    print(f"over {seconds} s idle: per thread (Linux TID, name) voluntary context switches, CPU ms")
    for pid, name in names.items():
        total_switches = total_cpu = 0
        for tid, (comm, switches, cpu) in after[pid].items():
            if tid not in before[pid]:
                continue
            ds = switches - before[pid][tid][1]
            dc = (cpu - before[pid][tid][2]) * 1000 // TICK
            total_switches += ds
            total_cpu += dc
            main = " (main thread)" if tid == pid else ""
            print(f"  {name:12} {tid:>7} {comm:16} {ds:>6} {dc:>6}{main}")
        print(f"  {name:12} {'all':>7} {'':16} {total_switches:>6} {total_cpu:>6}")


def footprint(base, tav, seconds):
    names = {base: "do-nothing", tav: "Tavelin"}
    mem = {pid: memory(pid) for pid in names}
    print(f"{'':12} {'RSS kB':>8} {'private kB':>10} {'anon kB':>8} {'threads':>7}")
    for pid, name in names.items():
        m = mem[pid]
        print(f"{name:12} {m['rss']:>8} {m['private']:>10} {m['anon']:>8} {m['threads']:>7}")
    d = {k: mem[tav][k] - mem[base][k] for k in ("rss", "private", "anon")}
    print(f"{'difference':12} {d['rss']:>8} {d['private']:>10} {d['anon']:>8}")
    print()
    idle(names, seconds)
    print("\nTavelin's private memory above the do-nothing program, by mapping (kB, > 16 kB):")
    sb, st = smaps(base), smaps(tav)
    rows = sorted(((st.get(k, 0) - sb.get(k, 0), k) for k in set(sb) | set(st)), reverse=True)
    for delta, k in rows:
        if abs(delta) > 16:
            print(f"  {delta:>7}  {k}  ({sb.get(k, 0)} -> {st.get(k, 0)})")


def main(argv):
    if len(argv) == 2 and argv[0] == "rss":
        print(memory(int(argv[1]))["rss"])
    elif len(argv) == 2 and argv[0] == "cpu":
        print(cpu_ticks(f"/proc/{argv[1]}/stat") * 1000 // TICK)
    elif len(argv) == 4 and argv[0] == "footprint":
        footprint(int(argv[1]), int(argv[2]), int(argv[3]))
    elif len(argv) >= 3 and argv[0] == "idle" and all("=" in a for a in argv[2:]):
        names = {int(pid): name for name, _, pid in (a.partition("=") for a in argv[2:])}
        idle(names, int(argv[1]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
