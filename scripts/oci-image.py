#!/usr/bin/env python3
"""Writes the OCI image of the static program without a container daemon:
an image layout (https://github.com/opencontainers/image-spec, layout.md)
with one manifest per architecture under one image index, and the same
layout as one tar archive for `docker load` / `podman load`.

Each image is FROM scratch, one layer: the program at /usr/bin/orvanta-trigger,
a CA bundle at /etc/ssl/certs/ca-certificates.crt, /etc/passwd and
/etc/group with root and the non-root user 65532 ("nonroot", the user the
image runs as, home /home/nonroot), and /tmp (mode 1777).

Byte-identical for the same inputs: entries sorted, owners numeric, every
time the given epoch, gzip without a name or time, JSON with sorted keys
and no spaces.

Usage: oci-image.py OUT-DIR VERSION EPOCH CA-BUNDLE AMD64-PROGRAM ARM64-PROGRAM
Writes OUT-DIR/oci (the layout) and OUT-DIR/orvanta-trigger-image.tar; the
tags are VERSION (the index), VERSION-amd64 and VERSION-arm64.
"""

import gzip
import hashlib
import io
import json
import os
import shutil
import sys
import tarfile

USER = 65532
MEDIA = "application/vnd.oci.image."


def canonical(value):
    return json.dumps(value, sort_keys=True, separators=(",", ":")).encode()


class Layout:
    def __init__(self, root):
        self.root = root
        self.blobs = os.path.join(root, "blobs", "sha256")
        os.makedirs(self.blobs)

    def blob(self, data, media_type, **extra):
        """Stores `data` and returns its descriptor."""
        digest = hashlib.sha256(data).hexdigest()
        with open(os.path.join(self.blobs, digest), "wb") as f:
            f.write(data)
        return dict(mediaType=media_type, digest="sha256:" + digest, size=len(data), **extra)


def entry(name, epoch, kind=tarfile.REGTYPE, mode=0o644, owner=0, size=0):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.size, info.mtime = kind, mode, size, epoch
    info.uid = info.gid = owner
    info.uname = info.gname = ""
    return info


def layer(epoch, program, bundle):
    """The layer's tar (uncompressed), entries in sorted order."""
    passwd = (f"root:x:0:0:root:/root:/sbin/nologin\n"
              f"nonroot:x:{USER}:{USER}:nonroot:/home/nonroot:/sbin/nologin\n").encode()
    group = f"root:x:0:\nnonroot:x:{USER}:\n".encode()
    with open(program, "rb") as f:
        program_bytes = f.read()
    with open(bundle, "rb") as f:
        bundle_bytes = f.read()
    directories = {"etc/": 0o755, "etc/ssl/": 0o755, "etc/ssl/certs/": 0o755, "home/": 0o755,
                   "tmp/": 0o1777, "usr/": 0o755, "usr/bin/": 0o755}
    files = {"etc/group": (group, 0o644), "etc/passwd": (passwd, 0o644),
             "etc/ssl/certs/ca-certificates.crt": (bundle_bytes, 0o644),
             "usr/bin/orvanta-trigger": (program_bytes, 0o755)}
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        for name in sorted(set(directories) | set(files) | {"home/nonroot/"}):
            if name == "home/nonroot/":
                tar.addfile(entry(name, epoch, tarfile.DIRTYPE, 0o755, USER))
            elif name in directories:
                tar.addfile(entry(name, epoch, tarfile.DIRTYPE, directories[name]))
            else:
                data, mode = files[name]
                tar.addfile(entry(name, epoch, mode=mode, size=len(data)), io.BytesIO(data))
    return out.getvalue()


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as z:
        z.write(data)
    return out.getvalue()


def image(layout, arch, epoch, version, program, bundle):
    """The manifest descriptor of one architecture's image."""
    plain = layer(epoch, program, bundle)
    created = __import__("datetime").datetime.fromtimestamp(epoch, __import__("datetime").timezone.utc)
    config = {
        "architecture": arch, "os": "linux", "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "config": {"User": f"{USER}:{USER}", "Entrypoint": ["/usr/bin/orvanta-trigger"],
                   "Env": ["PATH=/usr/bin", "HOME=/home/nonroot"], "WorkingDir": "/home/nonroot",
                   "Labels": {"org.opencontainers.image.title": "orvanta-trigger",
                              "org.opencontainers.image.version": version}},
        "rootfs": {"type": "layers", "diff_ids": ["sha256:" + hashlib.sha256(plain).hexdigest()]},
        "history": [{"created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
                     "created_by": "scripts/build-image.sh"}],
    }
    manifest = {
        "schemaVersion": 2, "mediaType": MEDIA + "manifest.v1+json",
        "config": layout.blob(canonical(config), MEDIA + "config.v1+json"),
        "layers": [layout.blob(gzipped(plain), MEDIA + "layer.v1.tar+gzip")],
    }
    return layout.blob(canonical(manifest), MEDIA + "manifest.v1+json",
                       platform={"architecture": arch, "os": "linux"})


def archive(root, path, epoch):
    """The layout as one tar, entries sorted."""
    with tarfile.open(path, "w", format=tarfile.USTAR_FORMAT) as tar:
        names = []
        for directory, subdirs, files in os.walk(root):
            subdirs.sort()
            for name in sorted(subdirs) + sorted(files):
                names.append(os.path.relpath(os.path.join(directory, name), root))
        for name in sorted(names):
            full = os.path.join(root, name)
            if os.path.isdir(full):
                tar.addfile(entry(name + "/", epoch, tarfile.DIRTYPE, 0o755))
            else:
                with open(full, "rb") as f:
                    data = f.read()
                tar.addfile(entry(name, epoch, size=len(data)), io.BytesIO(data))


def main(out, version, epoch, bundle, amd64, arm64):
    epoch = int(epoch)
    root = os.path.join(out, "oci")
    shutil.rmtree(root, ignore_errors=True)
    layout = Layout(root)
    per_arch = [image(layout, "amd64", epoch, version, amd64, bundle),
                image(layout, "arm64", epoch, version, arm64, bundle)]
    index = {"schemaVersion": 2, "mediaType": MEDIA + "index.v1+json", "manifests": per_arch}
    top = layout.blob(canonical(index), MEDIA + "index.v1+json")
    name = "org.opencontainers.image.ref.name"
    refs = [dict(top, annotations={name: version})]
    for arch, descriptor in zip(("amd64", "arm64"), per_arch):
        refs.append(dict(descriptor, annotations={name: f"{version}-{arch}"}))
    with open(os.path.join(root, "index.json"), "wb") as f:
        f.write(canonical({"schemaVersion": 2, "mediaType": MEDIA + "index.v1+json", "manifests": refs}))
    with open(os.path.join(root, "oci-layout"), "wb") as f:
        f.write(canonical({"imageLayoutVersion": "1.0.0"}))
    archive(root, os.path.join(out, "orvanta-trigger-image.tar"), epoch)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__.split("Usage: ")[1].split("\n")[0].join(["usage: ", ""]))
    main(*sys.argv[1:])
