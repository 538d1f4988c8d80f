"""Timing of Python-side cases, shared by our run and the peer's so that both
see the same warm-up, rounds and round length as the Java harness."""
import time


def measure(cases, rounds, warmup_s, round_s):
    """Times each case and returns one line per case for the harness.

    `cases` holds (id, make) pairs. `make()` returns body(n), which performs
    n iterations and returns how many operations they were; `make` raises
    when the feature that the case needs is missing, and the case is then
    reported as unavailable with the reason.
    """
    ready = []
    lines = {}
    for case_id, make in cases:
        try:
            body = make()
            size = _warm_up(body, warmup_s, round_s)
            ready.append((case_id, body, size))
            lines[case_id] = []
        except Exception as e:
            lines[case_id] = "n/a %s: %s" % (type(e).__name__, _one_line(e))
    # Rounds go round-robin over the cases, each listed next to its floors,
    # so that load from elsewhere on the machine and the host's changes of
    # speed fall on a case and its floor alike; every other round runs them
    # in the reverse order, so that neither of a pair always goes first and
    # their ratio can be taken round by round.
    for r in range(rounds):
        for case_id, body, size in ready if r % 2 == 0 else ready[::-1]:
            if not isinstance(lines[case_id], list):
                continue
            try:
                t0 = time.perf_counter_ns()
                ops = body(size)
                lines[case_id].append((time.perf_counter_ns() - t0) / ops)
            except Exception as e:
                lines[case_id] = "n/a failed during a round: %s: %s" % (type(e).__name__, _one_line(e))
    out = []
    for case_id, _ in cases:
        v = lines[case_id]
        out.append("%s %s" % (case_id, v if isinstance(v, str) else " ".join("%.3f" % x for x in v)))
    return "\n".join(out) + "\n"


def _one_line(e):
    text = " ".join(str(e).split())
    return text[:160] + ("..." if len(text) > 160 else "")


def _warm_up(body, warmup_s, round_s):
    n = 1
    deadline = time.perf_counter() + warmup_s
    while True:
        t0 = time.perf_counter_ns()
        body(n)
        elapsed = time.perf_counter_ns() - t0
        if elapsed < 10_000_000:
            n *= 2
        if time.perf_counter() >= deadline:
            break
    return max(1, int(n * round_s * 1e9 / max(elapsed, 1)))


def parse_args(text):
    """Reads "ROUNDS WARMUP_S ROUND_S [ONLY]", ONLY being comma-separated ids."""
    parts = text.split()
    return int(parts[0]), float(parts[1]), float(parts[2]), (parts[3].split(",") if len(parts) > 3 else [])


def select(cases, only):
    return [c for c in cases if not only or c[0] in only]
