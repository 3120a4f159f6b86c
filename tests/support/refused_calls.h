// System calls refused from now on, by this process and the programs it runs, as a file system
// refuses them: a test stands in for FUSE, NFS or vfat without needing one. Each installs a
// seccomp filter and ends the process with exit code 253 when it cannot: a test that goes on
// without it would prove nothing.
#pragma once

namespace fixture {

// Every open of a file without a name (O_TMPFILE) fails with EOPNOTSUPP, as where the file system
// has none.
void RefuseUnnamedFiles();
// Every unlink fails with EPERM, as on a FUSE file system that refuses deletion.
void RefuseUnlinks();

}  // namespace fixture
