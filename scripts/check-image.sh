#!/usr/bin/env bash
# Checks the image scripts/build-image.sh wrote: skopeo reads the index and
# each architecture's image (with its user, entry point and platform), and
# each image, unpacked with umoci, runs the program as its non-root user
# (chroot --userspec; the arm64 one under qemu-user, copied into the
# unpacked root for the run): a dry run, and a failure that is one error
# line. The layout built a second time must be byte-identical.
# Usage: scripts/check-image.sh <out-dir> <x86_64-program> <arm64-program>
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:?usage: scripts/check-image.sh <out-dir> <x86_64-program> <arm64-program>}
layout=$out/oci
version=$(sed -n 's/^project(orvanta-trigger VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scripts/build-image.sh "$work/again" "$2" "$3" >/dev/null
diff -r "$out" "$work/again"
echo "check-image: built twice, byte-identical"

skopeo inspect --raw "oci:$layout:$version" | python3 -c '
import json, sys
index = json.load(sys.stdin)
arches = sorted(m["platform"]["architecture"] for m in index["manifests"])
assert arches == ["amd64", "arm64"], arches
'
manifest='{"service_name":"mail-incoming","methods_of_invocation":["webhook"]}'
for arch in amd64 arm64; do
  tag=$version-$arch
  skopeo inspect --config "oci:$layout:$tag" | python3 -c '
import json, sys
config = json.load(sys.stdin)
assert config["architecture"] == sys.argv[1] and config["os"] == "linux", config
assert config["config"]["User"] == "65532:65532", config["config"]
assert config["config"]["Entrypoint"] == ["/usr/bin/orvanta-trigger"], config["config"]
' "$arch"
  umoci unpack --image "$layout:$tag" "$work/$arch" >/dev/null
  rootfs=$work/$arch/rootfs
  run=(/usr/bin/orvanta-trigger)
  if [ "$arch" = arm64 ]; then
    cp "$(command -v qemu-aarch64-static)" "$rootfs/qemu-aarch64-static"
    run=(/qemu-aarch64-static /usr/bin/orvanta-trigger)
  fi
  [ "$(stat -c %u:%a "$rootfs/home/nonroot" "$rootfs/tmp" | tr '\n' ' ')" = "65532:755 0:1777 " ]
  printf '%s\n' "$manifest" >"$rootfs/tmp/trigger.json"
  got=$(chroot --userspec=65532:65532 "$rootfs" "${run[@]}" publish --dry-run --manifest /tmp/trigger.json \
    --base-url https://api.example.test/v1)
  grep -qx 'endpoint: https://api.example.test/v1/triggers' <<<"$got"
  set +e
  err=$(chroot --userspec=65532:65532 "$rootfs" "${run[@]}" publish --manifest /tmp/missing.json 2>&1)
  status=$?
  set -e
  [ "$status" = 1 ] && [ "$err" = "Error: read manifest: open /tmp/missing.json: No such file or directory" ] || {
    echo "check-image: $arch: status $status, output: $err" >&2
    exit 1
  }
  echo "check-image: $arch: inspected, unpacked, runs as 65532"
done
