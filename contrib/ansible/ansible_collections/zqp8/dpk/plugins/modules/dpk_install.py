#!/usr/bin/python3
# Installs a kit of zqp8 configuration templates with dpk and reports what
# the installation changed, file by file.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: dpk_install
short_description: Install a kit of zqp8 configuration templates
version_added: "8.0.0"
description:
  - Installs the configuration templates of a distribution kit (C(zqp8.dpk))
    into a template directory with C(dpk install --json), as the zqp8
    installer does.
  - Files that are already as new as the kit's are left alone, so a second
    run changes nothing and reports C(changed=false).
  - The installation is one transaction. On a failure everything is put back
    and the task fails with the installer's message.
  - In check mode the module runs C(dpk install --dry-run), which decides
    every file as the installation would and changes nothing.
  - The kit is checked as the installer checks it, against C(KIT.sha256) and
    C(KIT.minisig) when they are beside it and the trusted keys of the user
    the module runs as (C(~/.Zq/zqlaunch/trusted-keys)) and of the machine
    (C(/etc/zqp8/trusted-keys)); a kit they refuse fails the task before
    anything is written.
options:
  kit:
    description:
      - Path of the kit on the managed machine.
    type: path
    required: true
  dest:
    description:
      - The template directory. Missing directories are made.
    type: path
    required: true
  record:
    description:
      - After success, put I(dest) first among the template directories of
        the launcher configuration C(~/.Zq/zqlaunch/zqlaunch.cfg) of the user
        the module runs as, unless it is there already.
    type: bool
    default: false
  lang:
    description:
      - The language of the installer's texts in messages, such as C(de).
        Without it the language follows the locale.
    type: str
  executable:
    description:
      - Path of the dpk program. Without it C(dpk) is looked for on the PATH.
    type: path
  require_signature:
    description:
      - Refuse a kit that has no signature (C(KIT.minisig)) by a trusted key,
        whatever the machine's own setting; dpk is run with
        C(ZQP8_REQUIRE_SIGNATURE=1). Without it the machine's setting holds.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
notes:
  - The module runs C(dpk) on the managed machine; the Debian package
    C(zqp8-setup) installs it together with this collection.
  - Names are reported as text. Where a name's bytes in the file system are
    not UTF-8, C(name_bytes) maps it to its exact bytes in hexadecimal.
author:
  - zqp8 installer team
"""

EXAMPLES = r"""
- name: Install the templates and make them the launcher's first choice
  zqp8.dpk.dpk_install:
    kit: /srv/kits/zqp8.dpk
    dest: "{{ ansible_env.HOME }}/.zqp8/Zq/zqp8/tmplts"
    record: true

- name: Install only a kit that a trusted vendor signed
  zqp8.dpk.dpk_install:
    kit: /srv/kits/zqp8.dpk
    dest: /srv/templates
    require_signature: true

- name: See what an installation would change
  zqp8.dpk.dpk_install:
    kit: /srv/kits/zqp8.dpk
    dest: /srv/templates
  check_mode: true
  register: plan
"""

RETURN = r"""
created:
  description: Kit files written where nothing stood, relative to I(dest).
  returned: always
  type: list
  elements: str
  sample: ["forms/invoice.tmpl"]
replaced:
  description: Kit files written in place of older ones, relative to I(dest).
  returned: always
  type: list
  elements: str
up_to_date:
  description:
    - Kit files left alone because they were as new as the kit's (dpk's
      C(skipped); that key would mark the task as skipped in Ansible).
  returned: always
  type: list
  elements: str
directories:
  description:
    - Directories made, relative to I(dest); those made for I(dest) itself
      are absolute.
  returned: always
  type: list
  elements: str
counts:
  description: How many entries each list has.
  returned: always
  type: dict
  sample: {"created": 1, "replaced": 0, "up_to_date": 4, "directories": 0}
recorded:
  description: Whether the launcher configuration was (in check mode, would be) written.
  returned: when I(record) is true
  type: bool
recovered:
  description: Whether an installation an earlier run left unfinished was ended first.
  returned: always
  type: bool
name_bytes:
  description: The exact bytes (hexadecimal) of names that are not UTF-8 in the file system.
  returned: when a name needs it
  type: dict
code:
  description: The installer's result code of a failed installation.
  returned: failure
  type: int
kit_check:
  description:
    - What the files beside the kit showed. C(checksum) and C(signature) are
      C(absent), C(malformed), C(unchecked) (the kit was refused before its
      bytes were read), C(matches) or C(verified), C(differs); the signature
      also C(required), C(legacy) or C(untrusted). C(key_id) names the
      signature's key; a verified one adds C(signer), its trusted comment, and
      C(trusted_key), the file and line that trusts the key.
  returned: when dpk reports it
  type: dict
  sample: {"checksum": "matches", "signature": "verified", "key_id": "C85BA6C2BF217B9B", "signer": "ACME Ltd",
           "trusted_key": "/etc/zqp8/trusted-keys:2"}
"""

import json

from ansible.module_utils.basic import AnsibleModule


def failure_message(params, report, error):
    """dpk's reason, except where this task is the cause: dpk sees only the
    variable through which the module asked for a signature, which the
    administrator never set."""
    unsigned = report.get("kit_check", {}).get("signature") == "required"
    if params["require_signature"] and unsigned:
        return ("{}: the kit is not signed (no {}.minisig), and this task requires a signature "
                "(require_signature: true); ask the kit's vendor for its signature file, or sign it with "
                "'dpk pack --sign' or 'minisign -S'".format(params["kit"], params["kit"]))
    return error.get("message", "dpk install failed")


def main():
    module = AnsibleModule(
        argument_spec=dict(
            kit=dict(type="path", required=True),
            dest=dict(type="path", required=True),
            record=dict(type="bool", default=False),
            lang=dict(type="str"),
            executable=dict(type="path"),
            require_signature=dict(type="bool", default=False),
        ),
        supports_check_mode=True,
    )
    params = module.params
    dpk = params["executable"] or module.get_bin_path("dpk", required=True)
    command = [dpk, "install", "--json"]
    if module.check_mode:
        command.append("--dry-run")
    if params["record"]:
        command.append("--record")
    if params["lang"]:
        command.extend(["-L", params["lang"]])
    command.extend(["--", params["kit"], params["dest"]])

    environment = {"ZQP8_REQUIRE_SIGNATURE": "1"} if params["require_signature"] else {}
    rc, out, err = module.run_command(command, encoding="utf-8", errors="surrogateescape",
                                      environ_update=environment)
    try:
        report = json.loads(out)
    except ValueError:
        # A wrong command line or a name the locale cannot represent: dpk
        # said why on its standard error, and wrote no document.
        module.fail_json(msg=err.strip() or "dpk install gave no report", rc=rc, stdout=out, stderr=err)

    result = dict(
        changed=bool(report.get("changed")),
        rc=rc,
        created=report.get("created", []),
        replaced=report.get("replaced", []),
        up_to_date=report.get("skipped", []),
        directories=report.get("directories", []),
        counts=dict(
            created=len(report.get("created", [])),
            replaced=len(report.get("replaced", [])),
            up_to_date=len(report.get("skipped", [])),
            directories=len(report.get("directories", [])),
        ),
        recovered=bool(report.get("recovered")),
    )
    for key in ("recorded", "name_bytes", "kit_check"):
        if key in report:
            result[key] = report[key]
    if report.get("result") != "ok":
        error = report.get("error", {})
        module.fail_json(msg=failure_message(params, report, error), code=error.get("code"), stderr=err, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
