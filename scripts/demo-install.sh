#!/bin/sh
# Lays out a throwaway installation of the maker's products for the demo and the end-to-end
# checks:   demo-install.sh <folder> <tool folder> [<download host base url>]
#   <folder>/etc-xdg      machine-wide settings (XDG_CONFIG_DIRS)
#   <folder>/home         the user's home, with .config (XDG_CONFIG_HOME)
#   <folder>/opt/...      products with their language folders, and the handwriting folder
# <tool folder> holds the tool's own "Languages" (the build or install folder).
# ZR_DEMO_SIGN=1 also makes a demo signing key in <folder>/demo-key (gpg --batch, no
# passphrase; serve-host.sh signs the host with it) and installs its public key as the
# machine-wide keyring <folder>/etc-xdg/ZORVA Technologies/trusted.gpg, so updates verify.
set -e
DEMO="$1"
TOOL="$2"
HOST="${3:-http://127.0.0.1:8080/}"
[ -n "$DEMO" ] && [ -n "$TOOL" ] || { echo "usage: $0 <folder> <tool folder> [host url]" >&2; exit 2; }
OPT="$DEMO/opt/ZORVA Technologies"
XDG="$DEMO/etc-xdg"
mkdir -p "$XDG/ZORVA Technologies" "$DEMO/home/.config" "$DEMO/tmp" "$OPT"

# A language catalogue: catalogue <folder> <version> <entries...>; entries as Tag:ID:Code:file:English:Native:RTL
catalogue() {
    folder="$1"; version="$2"; shift 2
    mkdir -p "$folder"
    {
        printf '<?xml version="1.0" encoding="UTF-8"?>\n<Languages Version="%s" URL="%slanguages/">\n' "$version" "$HOST"
        for e in "$@"; do
            echo "$e" | awk -F: '{ printf "  <%s ID=\"%s\" Code=\"%s\" FileName=\"%s\" EnglishName=\"%s\" NativeName=\"%s\" RightToLeft=\"%s\"/>\n", $1, $2, $3, $4, $5, $6, $7 }'
        done
        printf '</Languages>\n'
    } > "$folder/languages.xml"
}

# The per-language status file, byte for byte as the installer writes it: status <folder> <Tag> <ID> <Code> <version>
status() {
    printf '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Language><add key="Language" value="%s"/><add key="ID" value="%s"/><add key="Installed" value="true"/><add key="Version" value="%s"/></Language>' \
        "$2" "$3" "$5" > "$1/$4.xml"
}

GERMAN="German:0407:de_DE:german:German:Deutsch:0"
FRENCH="French:040C:fr_FR:french:French:Français:0"
ARABIC="Arabic:0401:ar_SA:arabic:Arabic:العربية:1"
JAPANESE="Japanese:0411:ja_JP:japanese:Japanese:日本語:0"
SPANISH="Spanish:0C0A:es_ES:spanish:Spanish:Español:0"

L="$OPT/Lumipad/Languages"
catalogue "$L" 3.1.0.1 "$GERMAN" "$FRENCH" "$ARABIC" "$JAPANESE" "$SPANISH"
status "$L" German 0407 de_DE 3.1.0.1
status "$L" French 040C fr_FR 3.1.0.1
status "$L" Arabic 0401 ar_SA 3.1.0.1
status "$L" Spanish 0C0A es_ES 3.1.0.1

W="$OPT/ZORVA Wandel/Languages"
catalogue "$W" 3.1.0.1 "$GERMAN" "$FRENCH" "$ARABIC"
status "$W" German 0407 de_DE 3.1.0.1
status "$W" French 040C fr_FR 3.0.0.4
status "$W" Arabic 0401 ar_SA 3.1.0.1

N="$OPT/ZORVA Notes/Languages"
catalogue "$N" 3.2.0.1 "$GERMAN" "$FRENCH" "$ARABIC"
status "$N" German 0407 de_DE 3.2.0.1
status "$N" French 040C fr_FR 3.2.0.1
status "$N" Arabic 0401 ar_SA 3.2.0.1
for extra in Templates Help; do
    E="$OPT/ZORVA Notes/$extra/Languages"
    catalogue "$E" 3.2.0.1 "$GERMAN" "$FRENCH" "$ARABIC"
done

NL="$OPT/ZORVA Notes Lite/Languages"
catalogue "$NL" 3.2.0.1 "$GERMAN" "$FRENCH"
status "$NL" German 0407 de_DE 3.2.0.1

# The tool itself as an installation has it, when asked (ZR_DEMO_INSTALL_TOOL=1, as scripts/run.sh
# does): its own catalogue then asks the demo host too, so an update search covers every product.
TOOL_PATH="$TOOL"
if [ -n "$ZR_DEMO_INSTALL_TOOL" ] && [ -x "$TOOL/bin/VuzorevoRozid" ]; then
    T="$OPT/VuzorevoRozid"
    mkdir -p "$T/bin"
    ln -f "$TOOL/bin/VuzorevoRozid" "$T/bin/VuzorevoRozid" 2>/dev/null || cp "$TOOL/bin/VuzorevoRozid" "$T/bin/"
    rm -rf "$T/Languages"
    cp -r "$TOOL/Languages" "$T/Languages"
    sed -i "0,/URL=\"[^\"]*\"/s||URL=\"${HOST}languages/\"|" "$T/Languages/languages.xml"
    TOOL_PATH="$T"
fi

# Handwriting folder: both catalogues, resources of the installed recognition languages.
M="$OPT/MyScript"
mkdir -p "$M/engine" "$M/resources"
for code in en_US en_GB de_DE fr_FR fr_CA es_ES ar_SA; do mkdir -p "$M/resources/$code"; done
cat > "$M/hwrlanguages.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<HWRLanguages xmlVersion="1.0" engineVersion="2.0.0.1" CharacterSetRes="charset.res">
  <Language ID="0409" Code="en_US" EnglishName="English (US)" NativeName="English (US)" AlphabetKnowledgeRes="en_US-ak-cur.res" LinguisticKnowledgeRes="en_US-lk-text.res" InstallPackage="hwr_en_us.zip" version="2.0.0.1"/>
  <Language ID="0809" Code="en_GB" EnglishName="English (UK)" NativeName="English (UK)" AlphabetKnowledgeRes="en_GB-ak-cur.res" LinguisticKnowledgeRes="en_GB-lk-text.res" InstallPackage="hwr_en_gb.zip" version="2.0.0.1"/>
  <Language ID="0407" Code="de_DE" EnglishName="German" NativeName="Deutsch" AlphabetKnowledgeRes="de_DE-ak-cur.res" LinguisticKnowledgeRes="de_DE-lk-text.res" InstallPackage="hwr_de_de.zip" version="2.0.0.1"/>
  <Language ID="040C" Code="fr_FR" EnglishName="French (France)" NativeName="Français (France)" AlphabetKnowledgeRes="fr_FR-ak-cur.res" LinguisticKnowledgeRes="fr_FR-lk-text.res" InstallPackage="hwr_fr_fr.zip" version="2.0.0.1"/>
  <Language ID="0C0C" Code="fr_CA" EnglishName="French (Canada)" NativeName="Français (Canada)" AlphabetKnowledgeRes="fr_CA-ak-cur.res" LinguisticKnowledgeRes="fr_CA-lk-text.res" InstallPackage="hwr_fr_ca.zip" version="2.0.0.1"/>
  <Language ID="0C0A" Code="es_ES" EnglishName="Spanish" NativeName="Español" AlphabetKnowledgeRes="es_ES-ak-cur.res" LinguisticKnowledgeRes="es_ES-lk-text.res" InstallPackage="hwr_es_es.zip" version="2.0.0.1"/>
  <Language ID="0401" Code="ar_SA" EnglishName="Arabic" NativeName="العربية" AlphabetKnowledgeRes="ar_SA-ak-cur.res" LinguisticKnowledgeRes="ar_SA-lk-text.res" InstallPackage="hwr_ar_sa.zip" version="2.0.0.1"/>
  <Language ID="0410" Code="it_IT" EnglishName="Italian" NativeName="Italiano" AlphabetKnowledgeRes="it_IT-ak-cur.res" LinguisticKnowledgeRes="it_IT-lk-text.res" InstallPackage="hwr_it_it.zip" version="2.0.0.1"/>
</HWRLanguages>
XML
cat > "$M/hwrcompatibility.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<HWRCompatibility xmlVersion="1.0" version="2.0.0.1" URL="${HOST%/}" LinuxCompatibleList="[1.0.0.0, 2.9.9.9]=v2">
  <Language ID="0409" Code="en_US" EnglishName="English (US)" NativeName="English (US)" Compatibility="0409"/>
  <Language ID="1009" Code="en_US" EnglishName="English (US)" NativeName="English (US)" Compatibility="0409"/>
  <Language ID="0407" Code="de_DE" EnglishName="German" NativeName="Deutsch" Compatibility="0407"/>
  <Language ID="0807" Code="de_CH" EnglishName="German (Switzerland)" NativeName="Deutsch (Schweiz)" Compatibility="0407"/>
  <Language ID="040C" Code="fr_FR" EnglishName="French" NativeName="Français" Compatibility="040C"/>
  <Language ID="0C0A" Code="es_ES" EnglishName="Spanish" NativeName="Español" Compatibility="0C0A"/>
  <Language ID="0401" Code="ar_SA" EnglishName="Arabic" NativeName="العربية" Compatibility="0401"/>
</HWRCompatibility>
XML

# Product definitions and the tool's own location (machine-wide).
cat > "$XDG/ZORVA Technologies/Vuzorevo Rozid.conf" <<INI
[General]
Path=$TOOL_PATH

[Lumipad]
DisplayName=ZORVA Lumipad
LanguagesFolder=$L
IsLanguageConfigurable=true
IsHWConfigurable=true

[ZORVA%20Wandel]
DisplayName=ZORVA Wandel
LanguagesFolder=$W
IsLanguageConfigurable=true
IsHWConfigurable=true

[ZORVA%20Notes]
DisplayName=ZORVA Notes
LanguagesFolder=$N
LanguagesFolder1=$OPT/ZORVA Notes/Templates/Languages
LanguagesFolder2=$OPT/ZORVA Notes/Help/Languages
IsLanguageConfigurable=true
IsHWConfigurable=false

[ZORVA%20Notes%20Lite]
DisplayName=ZORVA Notes
LanguagesFolder=$NL
IsLanguageConfigurable=true
IsHWConfigurable=false

[ZORVA%20Scan%20Service]
DisplayName=ZORVA Scan Service
IsLanguageConfigurable=false
IsHWConfigurable=false
INI

# The organisation-wide registry-style values: the tool's path and the handwriting folder.
cat > "$XDG/ZORVA Technologies.conf" <<INI
[Software]
ZORVA%20Technologies\\Vuzorevo%20Rozid\\Path=$TOOL_PATH
ZORVA%20Technologies\\MyScript\\MyScriptPath=$M/
INI

# The user's current choices.
mkdir -p "$DEMO/home/.config/ZORVA Technologies"
cat > "$DEMO/home/.config/ZORVA Technologies/Vuzorevo Rozid.conf" <<INI
[Lumipad]
LanguageID=407
HandwritingId=407

[ZORVA%20Wandel]
LanguageID=407
INI

# The maker's signing key, as the demo plays the maker: the tool then takes only what it signed.
if [ -n "$ZR_DEMO_SIGN" ]; then
    KEY="$DEMO/demo-key"
    if [ ! -f "$KEY/pubring.kbx" ]; then
        mkdir -p -m 700 "$KEY"
        gpg --batch --quiet --homedir "$KEY" --pinentry-mode loopback --passphrase '' \
            --quick-gen-key 'Vuzorevo Rozid demo signing key <demo@example.invalid>' ed25519 sign never
    fi
    gpg --batch --quiet --homedir "$KEY" --export > "$XDG/ZORVA Technologies/trusted.gpg"
    chmod 0644 "$XDG/ZORVA Technologies/trusted.gpg"
    gpgconf --homedir "$KEY" --kill gpg-agent 2>/dev/null || true
fi
