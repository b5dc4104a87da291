#!/bin/sh
# make-rpm-db.sh DIR [COUNT]: builds COUNT (default 2000) tiny packages with
# rpmbuild and installs them, database only, into the RPM database DIR/db, and
# writes DIR/root/usr/bin/rpm, a program that runs rpm on that database.
set -eu
dir=$1
count=${2:-2000}
mkdir -p "$dir/top" "$dir/db"
spec=$dir/bench.spec
{
    printf 'Name: bench\nVersion: 1.0\nRelease: 1\nSummary: bench | main\nLicense: MIT\n'
    printf 'Group: Bench\nPackager: Bench Team <bench@example.com>\nBuildArch: noarch\n'
    printf '%%description\nbench\n'
    i=1
    while [ "$i" -lt "$count" ]; do
        printf '%%package -n bench%d\nSummary: bench package %d\n' "$i" "$i"
        printf '%%description -n bench%d\nbench\n%%files -n bench%d\n/opt/bench/f%d\n' "$i" "$i" "$i"
        i=$((i + 1))
    done
    printf '%%install\nmkdir -p %%{buildroot}/opt/bench\n'
    printf 'i=0; while [ $i -lt %d ]; do echo $i > %%{buildroot}/opt/bench/f$i; i=$((i+1)); done\n' "$count"
    printf '%%files\n/opt/bench/f0\n'
} > "$spec"
rpmbuild -bb --quiet --define "_topdir $dir/top" --define '_build_id_links none' "$spec" >/dev/null 2>&1
rpm --dbpath "$dir/db" --justdb --nodeps --noscripts --ignoresize -i "$dir"/top/RPMS/noarch/*.rpm >/dev/null 2>&1
mkdir -p "$dir/root/usr/bin"
printf '#!/bin/sh\nexec /usr/bin/rpm --dbpath %s "$@"\n' "$dir/db" > "$dir/root/usr/bin/rpm"
chmod -R a+rX "$dir"
chmod 755 "$dir/root/usr/bin/rpm"
rpm --dbpath "$dir/db" -qa | wc -l
