"""The build with signing settings: a throw-away certificate chain made on the spot, a tree of
its own (build/windows-signed) holding only the two programs, configured with the chain and an
encrypted key whose password is given to the build alone. Both programs must carry an
Authenticode signature that verifies against that chain's root (and not against another), the
payload must hold the signed launcher, the signature must sit in the certificate table and
leave icon group 1 the only resource, the password must be stored nowhere in the tree, and the
signed programs must still install and update under Wine."""

import os
import secrets
import shutil
import subprocess
import tempfile
import unittest
import zipfile

from tests.e2e import pe, release, wine
from tests.e2e.test_installer_silent import INSTALLED_NAMES, PAYLOAD_NAMES, assert_icon_group_1_is_the_only_resource

SIGNED_TREE = os.path.join(wine.ROOT, "build", "windows-signed")
MAKE_CA = os.path.join(wine.ROOT, "tests", "signing", "make_test_ca.sh")
SIGN_STEP = os.path.join(wine.ROOT, "cmake", "SignProgram.cmake")


def setUpModule():
    wine.start_session()


def tearDownModule():
    wine.end_session()


def osslsigncode_verify(program, ca):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", program], capture_output=True, text=True)


def build_signed(settings, env):
    """Configures SIGNED_TREE (the windows preset, host tools from build/native) with the
    signing settings given, every other one cleared, and builds the two programs."""
    names = ("VH_SIGN_CERT", "VH_SIGN_KEY", "VH_SIGN_PKCS11_MODULE", "VH_SIGN_PKCS11_KEY")
    configure = ["cmake", "--preset", "windows", "-B", SIGNED_TREE] + ["-D%s=%s" % (n, settings.get(n, "")) for n in names]
    build = ["cmake", "--build", SIGNED_TREE, "-j", "2", "--target", "VANTERHOLME_Launcher", "vanterholme_installer"]
    for command in (configure, build):
        done = subprocess.run(command, cwd=wine.ROOT, env=env, capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError("%s failed:\n%s%s" % (" ".join(command), done.stdout, done.stderr))


class SignedProgramsTestCase(wine.WineTestCase):
    """A fresh throw-away chain per class; the signed programs of SIGNED_TREE."""

    installer = os.path.join(SIGNED_TREE, "bin", "vanterholme_installer.exe")
    launcher = os.path.join(SIGNED_TREE, "bin", "VANTERHOLME_Launcher.exe")
    payload = os.path.join(SIGNED_TREE, "vanterholme_installer", "payload.zip")

    @classmethod
    def make_chain(cls):
        cls.ca_dir = tempfile.mkdtemp(prefix="vh-e2e-ca-")
        cls.password = "pw-" + secrets.token_hex(12)
        cls.env = dict(os.environ, VH_SIGN_PASSWORD=cls.password)
        subprocess.run([MAKE_CA, cls.ca_dir], env=cls.env, check=True, capture_output=True)
        cls.ca = os.path.join(cls.ca_dir, "ca.pem")
        cls.chain = os.path.join(cls.ca_dir, "chain.pem")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.ca_dir, ignore_errors=True)
        super().tearDownClass()

    def payload_launcher(self):
        """The launcher as the installer's payload carries it, written out to a file."""
        path = os.path.join(self.make_dir(), "VANTERHOLME_Launcher.exe")
        with zipfile.ZipFile(self.payload) as payload, open(path, "wb") as f:
            f.write(payload.read("VANTERHOLME_Launcher.exe"))
        return path

    def assert_signed_by_the_chain(self):
        for program in (self.installer, self.launcher, self.payload_launcher()):
            checked = osslsigncode_verify(program, self.ca)
            self.assertEqual(checked.returncode, 0, program + "\n" + checked.stdout + checked.stderr)
            self.assertIn("Signature verification: ok", checked.stdout, program)
            other = osslsigncode_verify(program, os.path.join(self.ca_dir, "other-ca.pem"))
            self.assertNotEqual(other.returncode, 0, program)

    def assert_password_stored_nowhere(self):
        """Neither the cache nor a build file nor anything else in the tree holds the password."""
        secret = self.password.encode()
        for name in ("CMakeCache.txt", "build.ninja"):
            self.assertTrue(os.path.exists(os.path.join(SIGNED_TREE, name)), name)
        holding = []
        for folder, _, names in os.walk(SIGNED_TREE):
            for name in names:
                path = os.path.join(folder, name)
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, "rb") as f:
                        if secret in f.read():
                            holding.append(path)
        self.assertEqual(holding, [])


class SignedPrograms(SignedProgramsTestCase):
    """Signed with a key file, encrypted, its password given to the build alone."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.make_chain()
        build_signed({"VH_SIGN_CERT": cls.chain, "VH_SIGN_KEY": os.path.join(cls.ca_dir, "signer.key")}, cls.env)

    def test_signatures_verify_against_the_root_only(self):
        self.assert_signed_by_the_chain()
        # The unsigned build next door has nothing to verify.
        self.assertNotEqual(osslsigncode_verify(wine.INSTALLER, self.ca).returncode, 0)

    def test_payload_holds_the_signed_launcher(self):
        with open(self.launcher, "rb") as f:
            launcher = f.read()
        with zipfile.ZipFile(self.payload) as payload:
            self.assertEqual([i.filename for i in payload.infolist()], PAYLOAD_NAMES)
            self.assertEqual(payload.read("VANTERHOLME_Launcher.exe"), launcher)
        with open(self.payload, "rb") as f:
            archive = f.read()
        with open(self.installer, "rb") as f:
            self.assertIn(archive, f.read())

    def test_signature_covers_the_payload(self):
        """The payload follows the program's last byte, before the certificate table, so one
        byte of it changed breaks the signature."""
        with open(self.payload, "rb") as f:
            archive = f.read()
        with open(self.installer, "rb") as f:
            program = bytearray(f.read())
        at = program.find(archive)
        offset, _ = pe.certificate_table(self.installer)
        self.assertGreater(at, 0)
        self.assertLessEqual(at + len(archive), offset)
        for where in (at, at + len(archive) // 2, at + len(archive) - 1):
            with self.subTest(where=where):
                changed = bytearray(program)
                changed[where] ^= 0x01
                path = os.path.join(self.make_dir(), "vanterholme_installer.exe")
                with open(path, "wb") as f:
                    f.write(changed)
                self.assertNotEqual(osslsigncode_verify(path, self.ca).returncode, 0, where)

    def test_signature_lives_in_the_certificate_table(self):
        for program in (self.installer, self.launcher):
            assert_icon_group_1_is_the_only_resource(self, program)
            offset, size = pe.certificate_table(program)
            # Authenticode appends the table at the very end of the file, outside every section.
            self.assertGreater(size, 0, program)
            self.assertEqual(offset + size, os.path.getsize(program), program)

    def test_password_is_stored_nowhere_in_the_tree(self):
        self.assert_password_stored_nowhere()

    def test_a_failed_signing_leaves_no_program(self):
        # The build's own signing step, on a copy of the unsigned launcher: a wrong password, no
        # password, then the right one. A failure names the program and osslsigncode's reason and
        # removes the unsigned file, and never leaves the temporary signed file behind.
        folder = self.make_dir()
        program = os.path.join(folder, "VANTERHOLME_Launcher.exe")
        step = ["cmake", "-DSETTINGS=" + os.path.join(SIGNED_TREE, "signing-settings.cmake"),
                "-DPROGRAM=" + program, "-DDESCRIPTION=VANTERHOLME Launcher", "-P", SIGN_STEP]
        base_env = {k: v for k, v in os.environ.items() if k != "VH_SIGN_PASSWORD"}
        cases = [("wrong password", dict(base_env, VH_SIGN_PASSWORD="not-" + self.password), False, ""),
                 ("no password", base_env, False, "VH_SIGN_PASSWORD is not set"),
                 ("right password", dict(base_env, VH_SIGN_PASSWORD=self.password), True, "")]
        for name, env, succeeds, hint in cases:
            shutil.copyfile(wine.LAUNCHER, program)
            done = subprocess.run(step, env=env, capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(os.listdir(folder), ["VANTERHOLME_Launcher.exe"] if succeeds else [], name)
            if succeeds:
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(osslsigncode_verify(program, self.ca).returncode, 0, name)
            else:
                self.assertNotEqual(done.returncode, 0, name)
                self.assertIn("signing %s failed" % program, done.stderr, name)
                self.assertIn("osslsigncode: ", done.stderr, name)
                self.assertIn(hint, done.stderr, name)

    def test_signed_installer_installs_and_signed_launcher_updates(self):
        target = os.path.join(self.make_dir(), "VANTERHOLME")
        result = wine.run([self.installer, "-silent", "-dir", wine.win_path(target)])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(target)), INSTALLED_NAMES)
        installed = os.path.join(target, "VANTERHOLME_Launcher.exe")
        self.assertEqual(osslsigncode_verify(installed, self.ca).returncode, 0)

        servers = release.servers()
        if servers is None:
            self.skipTest("the update half needs the test servers: run through tests/servers/run_with_servers.sh")
        host, port, _, www = servers
        source = self.make_dir()
        with open(os.path.join(source, "CHANGES.txt"), "wb") as f:
            f.write(b"signed programs, still updating\n")
        site = os.path.join(www, "signed")
        shutil.rmtree(site, ignore_errors=True)
        release.tool("publish", "-key", release.DEV_KEY, "-src", source, "-version", "0.9.1", "-root", site)
        manifest = "https://%s:%s/signed/api/v1/updates/manifest.json" % (host, port)
        result = wine.run([installed, "-manifest", manifest, "-game-exe", ""])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"[launcher] successfully updated to v0.9.1!", result.stderr)
        with open(os.path.join(target, "version.txt"), "rb") as f:
            self.assertEqual(f.read(), b"0.9.1\n")
        with open(os.path.join(target, "CHANGES.txt"), "rb") as f:
            self.assertEqual(f.read(), b"signed programs, still updating\n")



class TokenSignedPrograms(SignedProgramsTestCase):
    """Signed with the key on a PKCS#11 token (a software token made on the spot), its PIN given
    to the build alone: the path a hardware token takes."""

    module = "/usr/lib/softhsm/libsofthsm2.so"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not os.path.exists(cls.module):
            raise unittest.SkipTest("needs softhsm2 (make setup)")
        cls.make_chain()
        config = os.path.join(cls.ca_dir, "softhsm2.conf")
        os.makedirs(os.path.join(cls.ca_dir, "tokens"))
        with open(config, "w") as f:
            f.write("directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
                    % os.path.join(cls.ca_dir, "tokens"))
        cls.env["SOFTHSM2_CONF"] = config
        pin = cls.password
        for command in (["--init-token", "--free", "--label", "vh-test", "--pin", pin, "--so-pin", pin + "-so"],
                        ["--import", os.path.join(cls.ca_dir, "signer.p8"), "--token", "vh-test", "--label",
                         "vh-sign; release", "--id", "01", "--pin", pin]):
            subprocess.run(["softhsm2-util"] + command, env=cls.env, check=True, capture_output=True)
        # The URI's semicolons (and the one in the label, percent-encoded) must reach osslsigncode whole.
        build_signed({"VH_SIGN_CERT": cls.chain, "VH_SIGN_PKCS11_MODULE": cls.module,
                      "VH_SIGN_PKCS11_KEY": "pkcs11:token=vh-test;object=vh-sign%3B%20release;type=private"}, cls.env)

    def test_signatures_verify_against_the_root_only(self):
        self.assert_signed_by_the_chain()

    def test_pin_is_stored_nowhere_in_the_tree(self):
        self.assert_password_stored_nowhere()


if __name__ == "__main__":
    unittest.main()
