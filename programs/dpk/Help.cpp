// The help of each command, bound to its entry point in the tool library.
#include "Help.h"

#include "tool/Commands.h"

namespace dpk {
namespace {

// The fields follow Command in Help.h in order: name, synopsis, help text, option table, entry
// point. The synopsis is shown after "dpk pack" and the help as the full description, so these
// literals are exactly what a user reads. kPackOptions is the table the command line is parsed
// against, and Pack then gets the parsed line. Option names written into the help text are not
// checked against that table.
const Command kPackCommand{
    "pack", "DIR -o KIT [--product LANG:NAME:VENDOR:DESCRIPTION]... [--single NAME:VENDOR:DESCRIPTION] "
            "[--backslash] [--level N] [--time DATE] [--sign SECRETKEY [--trusted-comment TEXT]]",
    "Packs every regular file below DIR into the kit KIT, sorted by name, named relative\n"
    "to DIR with '/' separators, each with its modification time to the 100 nanoseconds.\n"
    "Symbolic links and other special files are skipped with a note. Texts and names are\n"
    "read in the encoding of the locale.\n\n"
    "  -o, --output KIT   the kit to write; never inside DIR. One that exists is\n"
    "                     replaced only once the new kit, its checksum and its\n"
    "                     signature are all on the disk: a failed pack leaves them\n"
    "                     as they were\n"
    "  --product LANG:NAME:VENDOR:DESCRIPTION\n"
    "                     one product of the product table, for the interface language\n"
    "                     LANG; DESCRIPTION is the path of the description file relative\n"
    "                     to the template directory (it may contain ':'); repeatable\n"
    "  --single NAME:VENDOR:DESCRIPTION\n"
    "                     the single-product layout instead of the product table; the\n"
    "                     product is English\n"
    "  --backslash        store names with '\\' separators, as kits made elsewhere do\n"
    "  --level N          deflate level 0 to 9 (default 9)\n"
    "  --time DATE        give every file this modification time instead of its own, a\n"
    "                     UTC date such as 2024-03-01T12:00:00Z (for reproducible kits)\n"
    "  --sign SECRETKEY   also sign the kit with this minisign secret key (made by\n"
    "                     'dpk keygen' or 'minisign -G') into KIT.minisig; the\n"
    "                     password of an encrypted key is taken from ZQP8_KEY_PASSWORD\n"
    "                     or asked on the terminal\n"
    "  --trusted-comment TEXT\n"
    "                     the signature's trusted comment, which the installer shows\n"
    "                     as the signer: your name as users know it (default, as\n"
    "                     minisign's: timestamp:SECONDS<tab>file:NAME<tab>hashed)\n\n"
    "The kit's SHA-256 checksum is written beside it as KIT.sha256, the line\n"
    "sha256sum writes; the installer and dpk check a kit against it. Without --sign\n"
    "a KIT.minisig of the kit this one replaces is removed, once the new kit is in\n"
    "place.\n\n"
    "A kit without any product, or whose description names no file of the kit, is\n"
    "written with a warning: the installer would greet or finish badly with it.\n\n"
    "Exit status: 0 when the kit was written, 1 when it could not be, 2 for a wrong\n"
    "command line.\n",
    kPackOptions, Pack};

// The help text promises 0 for a sound kit, 1 for a kit the installer would refuse and 2 for a
// wrong command line. Scripts depend on these statuses, so List must return them as written here.
// The only option the text documents is --json, which kListOptions has to accept.
const Command kListCommand{
    "list", "[--json] KIT",
    "Prints the products and the file table (size in bytes, modification time in UTC,\n"
    "name) of the kit KIT as the installer reads them, and the installer's verdict. A\n"
    "damaged kit is listed as far as it could be read; of a kit that does not exist\n"
    "only that is said. Texts from the kit are printed in the encoding of the locale,\n"
    "with control characters and characters it cannot show escaped.\n\n"
    "A sound kit that would greet or finish badly (no product, or a description that\n"
    "names no file of the kit) is flagged in the verdict.\n\n"
    "A kit is first checked as the installer checks it: against KIT.sha256 and\n"
    "KIT.minisig when they are beside it, and the trusted keys. A kit they refuse is\n"
    "not listed; one line says why.\n\n"
    "  --json     one JSON document on the standard output instead: \"result\" (ok or\n"
    "             failed), \"layout\", \"products\", \"files\" (name, size, time),\n"
    "             \"warnings\", or \"error\" (code, message); see 'man dpk'\n\n"
    "Exit status: 0 for a sound kit, 1 for a kit the installer would refuse, 2 for a\n"
    "wrong command line.\n",
    kListOptions, List};

// The statuses for signals come from 128 plus the signal number. SIGHUP is 1, giving 129. SIGINT
// is 2, giving 130. SIGTERM is 15, giving 143. The help also tells users that a signal arriving
// after the last file is installed leaves the status at 0. That sentence and the --json key list
// must change together with Install's behaviour.
const Command kInstallCommand{
    "install", "[--dry-run] [--json] [-L CODE] [--record] KIT DIR",
    "Installs the kit KIT into the template directory DIR as the installer does,\n"
    "without a window: files as new as the kit's are left alone, replaced files are\n"
    "staged in DIR/.p8stpN with a journal, and on failure, Ctrl-C, SIGTERM or SIGHUP\n"
    "everything is put back, so that DIR is either fully updated or exactly as it\n"
    "was. Missing directories are created. An installation interrupted earlier in\n"
    "DIR is first ended as 'dpk recover' does; while another installation writes to\n"
    "DIR, this one fails at once.\n\n"
    "As the installer, it checks the kit against KIT.sha256 and KIT.minisig when they\n"
    "are beside it: a kit whose checksum differs, whose signature does not match or\n"
    "is by a key that is not trusted, or that is not signed while signatures are\n"
    "required, is refused before anything is written.\n\n"
    "The standard output has a line for each file written (\"created PATH\",\n"
    "\"replaced PATH\"), none for the files left alone, a progress bar on a terminal,\n"
    "and a last line that counts the files installed, replaced and left as they were.\n\n"
    "  --dry-run  decide every file as the installation would and print it (\"would\n"
    "             create\", \"would replace\", \"would leave\"), changing nothing: no\n"
    "             directory, staging or journal is made; fails where the\n"
    "             installation would fail before writing, and when an earlier run\n"
    "             left an installation unfinished in DIR\n"
    "  --json     one JSON document on the standard output instead of the text:\n"
    "             \"result\" (ok, failed or cancelled), \"changed\", the lists\n"
    "             \"created\", \"replaced\", \"skipped\" and \"directories\" with their\n"
    "             \"counts\", and \"error\" (code, message); see 'man dpk'\n"
    "  -L CODE    the language of the installer's texts (default: from the locale)\n"
    "  --record   after success, put DIR first among the template directories of\n"
    "             the launcher configuration (~/.Zq/zqlaunch/zqlaunch.cfg, and\n"
    "             ~/.Zq/zqlauncht/zqlaunch.cfg as the installer does), unless it\n"
    "             is so already; without it nothing is recorded\n\n"
    "Exit status: 0 on success, 1 on failure (with the reason on the standard\n"
    "error), 2 for a wrong command line or a path that cannot be represented exactly\n"
    "in the locale's encoding (UTF-8 in the C locale), 128+N when signal N (SIGINT\n"
    "130, SIGTERM 143, SIGHUP 129) cancelled the installation or came while the kit\n"
    "was loading. A signal that comes after the last file has been installed does\n"
    "not undo the installation: dpk says so, and the status stays 0.\n",
    kInstallOptions, Install};

// Verify uses its statuses differently from the other commands. Status 2 covers both a wrong
// command line and a kit or a file of DIR that cannot be read. That leaves 1 to mean only that DIR
// does not hold the kit, so a caller can tell an unreadable source from a mismatch.
const Command kVerifyCommand{
    "verify", "[--json] KIT DIR",
    "Compares the template directory DIR with the kit KIT as the installer judges it:\n"
    "every kit file must be in DIR as a regular file (a link is not followed) with the\n"
    "kit's bytes, and at least as new as the kit's copy. Prints a line for each file\n"
    "that is missing, different or older, and a last line with the verdict. DIR is\n"
    "only read.\n\n"
    "The kit is first checked as the installer checks it, against KIT.sha256 and\n"
    "KIT.minisig when they are beside it; the first two lines say what they showed\n"
    "(\"checksum: matches\", \"signature: verified (key ID, trusted in FILE:LINE);\n"
    "signed by SIGNER\", \"absent\" without the file). A kit they refuse is trouble.\n\n"
    "  --json     one JSON document on the standard output instead: \"holds_kit\",\n"
    "             the lists \"missing\", \"different\", \"older\" and \"identical\", and\n"
    "             their \"counts\", and \"kit_check\" (\"checksum\", \"signature\",\n"
    "             \"key_id\", \"signer\"); see 'man dpk'\n\n"
    "Exit status: 0 when DIR holds the kit, 1 when it does not, 2 for a wrong command\n"
    "line or when the kit or a file of DIR cannot be read.\n",
    kVerifyOptions, Verify};

// The option table is an empty span, so recover declares no options at all. Its synopsis takes
// only DIR. In the help, status 1 covers two cases: an installation that could not be ended, with
// nothing deleted, and a directory that another installation is writing to.
const Command kRecoverCommand{
    "recover", "DIR",
    "Ends an installation that was interrupted in the template directory DIR (the\n"
    "program killed, the machine switched off): an installation that had not been\n"
    "committed is rolled back, so that DIR is exactly as before it; one that had is\n"
    "cleaned up. The staging directory \".p8stpN\" in DIR holds the replaced files\n"
    "and the journal of what the installation did until then. 'dpk install' and the\n"
    "installer do the same before they install, so running the installation again\n"
    "also repairs DIR.\n\n"
    "Exit status: 0 when DIR holds no unfinished installation any more (also when\n"
    "there was nothing to do), 1 when one could not be ended (nothing is deleted\n"
    "then), or another installation is writing to DIR, 2 for a wrong command line.\n",
    {}, Recover};

// The synopsis puts the flags after the two key paths. The password variable is spelled out
// literally in this text. It matches kPasswordVariable in Commands.h and must be updated by hand
// if that constant is renamed.
const Command kKeygenCommand{
    "keygen", "SECRETKEY PUBLICKEY [--no-password] [--force]",
    "Makes a minisign key pair for signing kits ('dpk pack --sign SECRETKEY'): the\n"
    "secret key SECRETKEY, readable by its owner alone, and the public key PUBLICKEY,\n"
    "both in minisign's formats, so that 'minisign -S' and 'minisign -V' take them\n"
    "as well. The secret key is encrypted with a password, asked twice on the\n"
    "terminal, or taken from ZQP8_KEY_PASSWORD when that is set.\n\n"
    "Users trust kits signed with the key by adding the public key's second line to\n"
    "~/.Zq/zqlaunch/trusted-keys, or /etc/zqp8/trusted-keys for every user.\n\n"
    "  --no-password   store the secret key unencrypted (as 'minisign -G -W')\n"
    "  --force         replace files that exist\n\n"
    "Exit status: 0 when both files were written, 1 when they could not be, 2 for a\n"
    "wrong command line.\n",
    kKeygenOptions, Keygen};

// The table holds copies of the six entries above, in the order the usage lists them. Within one
// translation unit, objects are initialized in the order they are defined. The entries are defined
// earlier in this file, so the copies are never taken from entries that are not yet filled in.
const Command kCommandTable[] = {kPackCommand,   kListCommand,    kInstallCommand,
                                 kVerifyCommand, kRecoverCommand, kKeygenCommand};

}  // namespace

// This is the only name in the file with external linkage, through the extern declaration in
// Help.h. It is a non-owning view of kCommandTable. The view stays valid for the whole run because
// the table has static storage.
const std::span<const Command> kCommands = kCommandTable;

}  // namespace dpk
