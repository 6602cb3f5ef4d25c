# Runs the host as a child of this small process and, once it has ended, writes the kernel's
# final figure of its peak resident memory (wait4's ru_maxrss, kB) to a file: the host's own
# "peak memory" line is taken at its last exit handler, and the kernel still counts what the
# process touches after that (the C library's and the loader's teardown) and folds its per-CPU
# counts late. The figure includes the children the host reaped when one of them peaked
# higher (the movie decoder, the game), and is at least this process's size at the fork (a
# few MB), far below the host's.
#
# Usage: host_peak.py <pid file> <figure file> <program> [arguments...]
# The pid file gets the host's pid as soon as it runs; the exit status is the host's (128 +
# the signal that ended it).
import os
import sys

pid_file, figure_file, *argv = sys.argv[1:]
pid = os.fork()
if pid == 0:
    try:
        os.execv(argv[0], argv)
    finally:
        os._exit(127)
with open(pid_file, "w") as f:
    f.write(f"{pid}\n")
_, status, usage = os.wait4(pid, 0)
with open(figure_file, "w") as f:
    f.write(f"{usage.ru_maxrss}\n")
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
