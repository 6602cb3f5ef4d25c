# Runs the host as a child of this small process and writes its pid to a file as soon as it
# runs, so that the samplers can follow the host itself (not a shell or timeout around it).
#
# Usage: host_pid.py <pid file> <program> [arguments...]
# The exit status is the host's (128 + the signal that ended it).
import os
import sys

pid_file, *argv = sys.argv[1:]
pid = os.fork()
if pid == 0:
    try:
        os.execv(argv[0], argv)
    finally:
        os._exit(127)
with open(pid_file, "w") as f:
    f.write(f"{pid}\n")
_, status = os.waitpid(pid, 0)
sys.exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 128 + os.WTERMSIG(status))
