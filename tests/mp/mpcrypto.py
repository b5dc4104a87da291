"""Key material and signature helpers of the test management point.

Only the standard library and python3-cryptography: nothing here shares code
with the client. What the protocol calls a CryptoAPI public-key blob, a raw
signature (PKCS#1 v1.5, bytes reversed, upper-case hex) and a detached PKCS#7
signature is made and checked here, so that page modules and tests read the
same definitions.
"""

import datetime
import warnings
import fcntl
import ipaddress
import os
import struct

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.serialization import pkcs7
from cryptography.x509.oid import NameOID

# The protocol mandates SHA-1 and MD5; the library's deprecation notice for
# them would only fill the test logs.
warnings.filterwarnings("ignore", message=".*SHA1.*")

# CryptoAPI algorithm ids of a PUBLICKEYBLOB.
CALG_RSA_SIGN = 0x2400
CALG_RSA_KEYX = 0xA400

# A host name with a dot and a letter, so the client treats it as fully
# qualified, that the C library's resolver reads as the number 127.0.0.1.
LOOPBACK_FQDN = "0x7f.0.0.1"

HASHES = {"md5": hashes.MD5, "sha1": hashes.SHA1, "sha256": hashes.SHA256}


def hexify(data):
    return data.hex().upper()


def dehexify(text):
    """Bytes of a hex text; characters that are not hex digits are skipped."""
    digits = "".join(c for c in text if c in "0123456789abcdefABCDEF")
    return bytes.fromhex(digits[: len(digits) // 2 * 2])


def public_key_blob(public_key, alg_id=CALG_RSA_SIGN):
    """PUBLICKEYBLOB: 06 02 00 00 | alg id LE | "RSA1" | bits LE | e LE | n LE."""
    numbers = public_key.public_numbers()
    bits = public_key.key_size
    n = numbers.n.to_bytes((bits + 7) // 8, "little")
    return (
        bytes([0x06, 0x02, 0x00, 0x00])
        + struct.pack("<I", alg_id)
        + b"RSA1"
        + struct.pack("<II", bits, numbers.e)
        + n
    )


def key_from_blob(blob):
    """The RSA public key of a PUBLICKEYBLOB; ValueError when it is not one."""
    if len(blob) < 20 or blob[0] != 0x06 or blob[8:12] != b"RSA1":
        raise ValueError("not a CryptoAPI RSA public-key blob")
    bits, e = struct.unpack("<II", blob[12:20])
    n_bytes = blob[20:]
    if len(n_bytes) != (bits + 7) // 8:
        raise ValueError("blob modulus length does not match its bit length")
    n = int.from_bytes(n_bytes, "little")
    return rsa.RSAPublicNumbers(e, n).public_key()


def sign_reversed(private_key, data, digest="sha1"):
    """PKCS#1 v1.5 signature over data, bytes reversed, upper-case hex."""
    sig = private_key.sign(data, padding.PKCS1v15(), HASHES[digest]())
    return hexify(sig[::-1])


def verify_reversed(public_key, data, signature_hex, digest="sha1"):
    """True when signature_hex (reversed, any case) is good over data."""
    try:
        public_key.verify(
            dehexify(signature_hex)[::-1], data, padding.PKCS1v15(), HASHES[digest]()
        )
        return True
    except Exception:  # noqa: BLE001 - any failure is a bad signature
        return False


def pkcs7_detached(cert, private_key, data, digest="sha1"):
    """Hex of DER PKCS#7 signedData, detached, no certificates, no attributes."""
    der = (
        pkcs7.PKCS7SignatureBuilder()
        .set_data(data)
        .add_signer(cert, private_key, HASHES[digest]())
        .sign(
            serialization.Encoding.DER,
            [
                pkcs7.PKCS7Options.DetachedSignature,
                pkcs7.PKCS7Options.NoCerts,
                pkcs7.PKCS7Options.NoAttributes,
                pkcs7.PKCS7Options.Binary,
            ],
        )
    )
    return hexify(der)


def cert_hex(cert):
    return hexify(cert.public_bytes(serialization.Encoding.DER))


def _name(entries):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, e) for e in entries])


def _now():
    return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def make_cert(subject, key, issuer=None, issuer_key=None, digest="sha1", ca=False,
              sans=None, days=365):
    """A certificate for key; self-signed when issuer is None."""
    issuer_name = subject if issuer is None else issuer.subject
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(issuer_name)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(_now() - datetime.timedelta(minutes=5))
        .not_valid_after(_now() + datetime.timedelta(days=days))
    )
    if ca:
        builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None),
                                        critical=True)
    if sans:
        builder = builder.add_extension(x509.SubjectAlternativeName(sans), critical=False)
    return builder.sign(issuer_key or key, HASHES[digest]())


def _write(path, data, mode=0o644):
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def _key_pem(key):
    return key.private_bytes(serialization.Encoding.PEM,
                             serialization.PrivateFormat.TraditionalOpenSSL,
                             serialization.NoEncryption())


def _cert_pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM)


class SiteKeys:
    """The test site's key material, generated once into a state folder.

    Files (PEM unless noted):
      site.key                 the trusted root key's private key (RSA-1024)
      site.blob.hex            its public key as a CryptoAPI blob, hex text
      mp_signing.key/.pem      Certificate1: the MP verification certificate
      mp_encryption.key/.pem   Certificate2: the MP decryption certificate
      tls_ca.key/.pem          the TLS root CA
      tls_server.key/.pem      the TLS server certificate, signed by tls_ca: DNS
                               "localhost", DNS "0x7f.0.0.1" (an FQDN by the
                               client's test that the C library reads as
                               127.0.0.1), IP 127.0.0.1
      tls_other.key/.pem       signed by tls_ca, for "other.example.test" only
      tls_weak.key/.pem        the names of tls_server with an RSA-1024 key, signed
                               by tls_ca (refused at OpenSSL's security level 2)
      tls_selfsigned.key/.pem  the names of tls_server, signed by nobody trusted
      site2.key, site2.blob.hex, mp_signing2.key/.pem, mp_encryption2.key/.pem
                               a renewed set: the site's next key and the MP's next
                               certificates (same machine name)
      other_site.key           a key the site never had, signer of forged pages
      other_signing.key/.pem   a verification certificate the site never issued
    """

    FILES = ("site.key", "site2.key", "mp_signing2.pem", "mp_encryption2.pem", "mp_signing.pem", "mp_encryption.pem", "tls_ca.pem",
             "tls_server.pem", "tls_other.pem", "tls_selfsigned.pem", "tls_weak.pem", "other_site.key", "other_signing.pem")

    def __init__(self, state_dir, mp_name="MPTEST"):
        self.dir = state_dir
        os.makedirs(state_dir, exist_ok=True)
        with open(os.path.join(state_dir, ".keys.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if not all(os.path.exists(self.path(f)) for f in self.FILES) or self._expiring():
                self._generate(mp_name)
        self._load()

    def path(self, name):
        return os.path.join(self.dir, name)

    def _expiring(self):
        """Material kept from an earlier run is made again a day before it ends."""
        for name in ("mp_signing.pem", "tls_server.pem"):
            try:
                cert = self._cert(name)
            except (OSError, ValueError):
                return True
            if cert.not_valid_after < _now() + datetime.timedelta(days=1):
                return True
        return False

    def _generate(self, mp_name):
        rsa1024 = lambda: rsa.generate_private_key(public_exponent=65537, key_size=1024)
        site, site2 = rsa1024(), rsa1024()
        signing, signing2 = rsa1024(), rsa1024()
        encryption, encryption2 = rsa1024(), rsa1024()
        other_site = rsa1024()
        other_signing = rsa1024()
        ca = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        server = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        other_server = rsa.generate_private_key(public_exponent=65537, key_size=2048)

        mp_subject = _name(["SMS", mp_name])
        signing_cert = make_cert(mp_subject, signing)
        encryption_cert = make_cert(_name(["SMS", mp_name]), encryption)
        signing2_cert = make_cert(mp_subject, signing2)
        encryption2_cert = make_cert(_name(["SMS", mp_name]), encryption2)
        other_cert = make_cert(_name(["SMS", mp_name]), other_signing)
        ca_cert = make_cert(_name(["Test MP TLS Root"]), ca, digest="sha256", ca=True)
        local_names = [x509.DNSName("localhost"), x509.DNSName(LOOPBACK_FQDN),
                       x509.IPAddress(ipaddress.IPv4Address("127.0.0.1"))]
        server_cert = make_cert(_name(["localhost"]), server, issuer=ca_cert, issuer_key=ca,
                                digest="sha256", sans=local_names)
        other_cert_tls = make_cert(_name(["other.example.test"]), other_server,
                                   issuer=ca_cert, issuer_key=ca, digest="sha256",
                                   sans=[x509.DNSName("other.example.test")])
        weak = rsa1024()
        weak_cert = make_cert(_name(["localhost"]), weak, issuer=ca_cert, issuer_key=ca,
                              digest="sha256", sans=local_names)
        selfsigned_cert = make_cert(_name(["localhost"]), other_server, digest="sha256",
                                    sans=local_names)

        for name, key in (("site.key", site), ("mp_signing.key", signing),
                          ("mp_encryption.key", encryption), ("site2.key", site2),
                          ("mp_signing2.key", signing2), ("mp_encryption2.key", encryption2),
                          ("tls_ca.key", ca),
                          ("tls_server.key", server), ("tls_other.key", other_server),
                          ("tls_selfsigned.key", other_server), ("tls_weak.key", weak),
                          ("other_site.key", other_site),
                          ("other_signing.key", other_signing)):
            _write(self.path(name), _key_pem(key), 0o600)
        for name, key in (("site.blob.hex", site), ("site2.blob.hex", site2)):
            _write(self.path(name), hexify(public_key_blob(key.public_key())).encode())
        for name, cert in (("mp_signing.pem", signing_cert),
                           ("mp_encryption.pem", encryption_cert),
                           ("mp_signing2.pem", signing2_cert),
                           ("mp_encryption2.pem", encryption2_cert),
                           ("tls_ca.pem", ca_cert), ("tls_server.pem", server_cert),
                           ("tls_other.pem", other_cert_tls),
                           ("tls_selfsigned.pem", selfsigned_cert),
                           ("tls_weak.pem", weak_cert),
                           ("other_signing.pem", other_cert)):
            _write(self.path(name), _cert_pem(cert))

    def _key(self, name):
        with open(self.path(name), "rb") as f:
            return serialization.load_pem_private_key(f.read(), password=None)

    def _cert(self, name):
        with open(self.path(name), "rb") as f:
            return x509.load_pem_x509_certificate(f.read())

    def _load(self):
        # Sets by number: 1 is the material a client first meets, 2 its renewal.
        self.site_keys = {"1": self._key("site.key"), "2": self._key("site2.key")}
        self.signing = {"1": (self._cert("mp_signing.pem"), self._key("mp_signing.key")),
                        "2": (self._cert("mp_signing2.pem"), self._key("mp_signing2.key"))}
        self.encryption = {
            "1": (self._cert("mp_encryption.pem"), self._key("mp_encryption.key")),
            "2": (self._cert("mp_encryption2.pem"), self._key("mp_encryption2.key"))}
        self.site_key = self._key("site.key")
        self.other_site_key = self._key("other_site.key")
        self.signing_key = self._key("mp_signing.key")
        self.signing_cert = self._cert("mp_signing.pem")
        self.encryption_key = self._key("mp_encryption.key")
        self.encryption_cert = self._cert("mp_encryption.pem")
        self.other_signing_key = self._key("other_signing.key")
        self.other_signing_cert = self._cert("other_signing.pem")
        self.tls_ca_cert = self._cert("tls_ca.pem")
        self.site_blob = public_key_blob(self.site_key.public_key())
        self.mp_name = self.signing_cert.subject.get_attributes_for_oid(
            NameOID.COMMON_NAME)[-1].value
