#!/bin/bash
# cimomd's resident memory while it refuses a policy reply with a 200 MiB
# part (the reply cap is 64 MiB; the target is a peak within the cap plus
# 32 MB). Runs the demo with DEMO_HUGE_POLICY_REPLY=1 and prints its lines
# on memory. Run by hand: bench/providers/policy_reply_rss.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
echo "uptime: $(uptime)"
echo "cores: $(nproc)"
DEMO_HUGE_POLICY_REPLY=1 "$here/scripts/demo.sh" | grep -E "200 MiB|cimomd after|returned|ErrorMessage"
