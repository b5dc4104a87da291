#!/bin/bash
# cimomd's resident memory while it refuses a policy reply with a 200 MiB
# part (the reply cap is 64 MiB; the target is a peak within the cap plus
# 32 MB), and one of 3,000,000 one-byte parts. Runs the demo with
# DEMO_HUGE_POLICY_REPLY set and prints its lines on memory.
# Run by hand: bench/providers/policy_reply_rss.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
echo "uptime: $(uptime)"
echo "cores: $(nproc)"
for fault in policy-body-huge-part policy-body-many-parts; do
  DEMO_HUGE_POLICY_REPLY=$fault "$here/scripts/demo.sh" | grep -E "refusing a policy reply|cimomd after"
done
