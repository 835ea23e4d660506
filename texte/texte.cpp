/*
 * Turns keys into German or English text, fills values into it, and makes system errors and
 * control characters readable. The catalogue is expanded once into TEXTE, which stays unchanged
 * afterwards; the only state that changes is the language flag g_englisch. Lookups go through
 * gespeichert, which falls back from the chosen language to German and then to the key itself, so
 * a missing text shows up as its key and not as a failure. T returns such a text as it stands,
 * _text_formatieren also puts in values with the language's decimal sign, and systemtext uses the
 * catalogue for the errno values it knows.
 */
#include "texte/texte.h"

#include <atomic>
#include <cerrno>
#include <locale>
#include <optional>

namespace quorvel {

namespace {

// One text in both languages. The two versions are formatted with the same arguments, so a
// placeholder name used in one must be a name the caller supplies for the other as well; leaving
// one out is harmless, since fmt ignores arguments a text does not use. The format after the colon
// may differ: pl_fertig has {mb:.1Lf} in German, where L asks for the locale's decimal sign, and
// {mb:.1f} in English. A literal brace in a text that gets formatted has to be doubled.
struct Eintrag {
  // Must be unique in the catalogue: of two entries with the same key the first one wins and the
  // second is dropped without a word. Callers spell the key as a string, so renaming one here does
  // not fail to compile there.
  const char* key;
  // Also the text that is shown when the English table has no entry for a key.
  const char* de;
  // Needed even where it equals the German, as in "HDR:", because both tables are filled from
  // every row.
  const char* en;
};

// In catalogue order. "▶", "…", "—" and "×" are single characters.
constexpr Eintrag KATALOG[] = {
    {"btn_nef", "NEF-Dateien …", "NEF files …"},
    {"btn_ordner", "Ordner …", "Folder …"},
    {"dateien_keine", "keine Dateien gewählt", "no files selected"},
    {"dateien_n", "{n} Dateien gewählt", "{n} files selected"},
    {"dateien_n_1", "1 Datei gewählt", "1 file selected"},
    {"dateien_ordner", "{n} NEF-Dateien aus Ordner", "{n} NEF files from folder"},
    {"dateien_ordner_1", "1 NEF-Datei aus Ordner", "1 NEF file from folder"},
    {"lbl_ziel", "Zielordner:", "Target folder:"},
    {"lbl_hdr", "HDR:", "HDR:"},
    {"rb_brillant", "Brillant (Tonemapping)", "Brilliant (tone mapping)"},
    {"rb_ultrahdr", "Ultra HDR (Gain Map)", "Ultra HDR (gain map)"},
    {"rb_neutral", "Neutral", "Neutral"},
    {"lbl_groesse", "Größe:", "Size:"},
    {"rb_tv", "4K-TV einpassen (3840×2160)", "Fit 4K TV (3840×2160)"},
    {"rb_kante", "Lange Kante 3840", "Long edge 3840"},
    {"rb_original", "Original", "Original"},
    {"lbl_q", "JPEG-Qualität (100 = Maximum, 4:4:4):", "JPEG quality (100 = maximum, 4:4:4):"},
    {"lbl_schaerfe", "Ausgabe-Schärfen (0 = aus):", "Output sharpening (0 = off):"},
    {"chk_exif", "EXIF aus dem NEF übernehmen", "Copy EXIF from the NEF"},
    {"chk_objektiv", "Objektivkorrektur", "Lens correction"},
    {"btn_start", "▶  Konvertieren", "▶  Convert"},
    {"sprach_knopf", "EN", "DE"},
    {"dlg_nef_waehlen", "NEF-Dateien wählen", "Select NEF files"},
    {"ft_nikon", "Nikon RAW", "Nikon RAW"},
    {"dlg_ordner", "Ordner mit NEFs wählen", "Select folder with NEFs"},
    {"dlg_ziel", "Zielordner", "Target folder"},
    {"log_bitte_waehlen", "Bitte zuerst NEF-Dateien oder einen Ordner wählen.",
     "Please select NEF files or a folder first."},
    {"log_fertig", "— fertig —", "— done —"},
    {"btn_stopp", "■  Stopp", "■  Stop"},
    {"btn_oeffnen", "Zielordner öffnen", "Open target folder"},
    {"fortschritt_rest", "noch etwa {zeit}", "about {zeit} left"},
    {"log_gestoppt", "Gestoppt: {n} Dateien nicht konvertiert.", "Stopped: {n} files not converted."},
    {"log_gestoppt_1", "Gestoppt: 1 Datei nicht konvertiert.", "Stopped: 1 file not converted."},
    {"log_fehlgeschlagen", "  fehlgeschlagen: {name}", "  failed: {name}"},
    {"log_ziel_leer", "Bitte einen Zielordner angeben.", "Please enter a target folder."},
    {"log_ziel_datei", "Zielordner \"{ordner}\" ist eine Datei, kein Ordner: bitte einen Ordner angeben.",
     "Target folder \"{ordner}\" is a file, not a folder: please enter a folder."},
    {"log_ziel_relativ",
     "Zielordner \"{ordner}\" ist kein vollständiger Pfad: bitte einen vollständigen Pfad angeben "
     "(oder einen, der mit ~ beginnt).",
     "Target folder \"{ordner}\" is not a full path: please enter a full path (or one starting "
     "with ~)."},
    {"log_ziel", "Zielordner: {ordner}", "Target folder: {ordner}"},
    {"log_nach", "→ {ordner}", "→ {ordner}"},
    {"log_bild_nicht_geoeffnet", "Das Bild lässt sich hier nicht öffnen (kein Bildbetrachter): {datei}",
     "The picture cannot be opened here (no picture viewer): {datei}"},
    {"log_nicht_geoeffnet",
     "Der Zielordner lässt sich hier nicht öffnen (kein Dateimanager): {ordner}",
     "The target folder cannot be opened here (no file manager): {ordner}"},
    {"log_kein_raw_abgelegt", "Keine NEF/NRW-Datei abgelegt; nicht übernommen: {namen}",
     "No NEF/NRW file dropped; not taken: {namen}"},
    {"log_nicht_uebernommen", "Keine NEF/NRW-Datei, nicht übernommen: {namen}", "Not a NEF/NRW file, not taken: {namen}"},
    {"log_ordner_unlesbar", "Ordner {ordner} nicht lesbar ({grund}).", "Folder {ordner} cannot be read ({grund})."},
    {"log_ordner_ohne_raw", "Keine NEF/NRW-Dateien in {ordner}.", "No NEF/NRW files in {ordner}."},
    {"log_nicht_konvertiert", "  nicht konvertiert: {name}", "  not converted: {name}"},
    {"fortschritt_ende", "{n}/{gesamt}", "{n}/{gesamt}"},
    {"fortschritt_ende_fehler", "{n}/{gesamt} – {f} fehlgeschlagen", "{n}/{gesamt} – {f} failed"},
    {"fortschritt_gestoppt", "gestoppt – {n} nicht konvertiert", "stopped – {n} not converted"},
    {"fortschritt_stoppt", "stoppt nach {name} …", "stopping after {name} …"},
    {"fortschritt_stoppt_gleich", "stoppt …", "stopping …"},
    {"titel_ende", "{n}/{gesamt} ✓", "{n}/{gesamt} ✓"},
    {"titel_ende_fehler", "{f} fehlgeschlagen", "{f} failed"},
    {"titel_gestoppt", "gestoppt", "stopped"},
    {"frage_schliessen_titel", "Quorvel läuft", "Quorvel is running"},
    {"frage_schliessen",
     "Eine Umwandlung läuft noch. Nach der aktuellen Datei anhalten und das Fenster schließen?\n"
     "Ja: die aktuelle Datei fertigstellen, dann schließen. Nein: weiterlaufen lassen.",
     "A conversion is still running. Stop after the current file and close the window?\n"
     "Yes: finish the current file, then close. No: keep running."},
    {"chk_ueberspringen", "Fertige Dateien überspringen (JPEG aktuell)",
     "Skip files already done (JPEG up to date)"},
    {"lbl_optionen", "Optionen:", "Options:"},
    {"log_bereit", "Quorvel v{v} - bereit.", "Quorvel v{v} - ready."},
    {"log_hinweis_jpeg",
     "Hinweis: JPEG ist technisch nie verlustfrei; Q100 + 4:4:4 ist das Maximum des Formats "
     "(visuell verlustfrei).",
     "Note: JPEG is technically never lossless; Q100 + 4:4:4 is the format's maximum "
     "(visually lossless)."},
    {"pl_allein", "{name}: nicht genug Speicher neben einer anderen Datei, neuer Versuch allein",
     "{name}: not enough memory beside another file, trying again alone"},
    {"pl_nochmal", "{name}: nicht genug Speicher nach der Datei davor, neuer Versuch mit ihrem Speicher freigegeben",
     "{name}: not enough memory after the file before, trying again with its memory given back"},
    {"pl_raw", "{name}: RAW entwickeln (16 Bit, linear) …",
     "{name}: developing RAW (16-bit, linear) …"},
    {"pl_skaliere", "Skaliere {b}x{h} -> {zb}x{zh} (lineares Licht) …",
     "Scaling {b}x{h} -> {zb}x{zh} (linear light) …"},
    {"pl_gainmap", "Berechne HDR-Gain-Map …", "Computing HDR gain map …"},
    {"pl_fertig", "{name}: {zb}x{zh}, Q{q} 4:4:4, {info}, {mb:.1Lf} MB, {s:.1Lf} s",
     "{name}: {zb}x{zh}, Q{q} 4:4:4, {info}, {mb:.1f} MB, {s:.1f} s"},
    {"info_ultrahdr", "Ultra HDR (+{ev:.1Lf} EV Headroom)", "Ultra HDR (+{ev:.1f} EV headroom)"},
    {"info_tonemap", "HDR-Tonemapping", "HDR tone mapping"},
    {"info_neutral", "neutral", "neutral"},
    {"pl_uebersprungen", "{name}: übersprungen, {aus} ist aktuell",
     "{name}: skipped, {aus} is up to date"},
    {"liste_uebersprungen", "übersprungen", "skipped"},
    {"sys_enoent", "Datei oder Ordner nicht gefunden", "No such file or directory"},
    {"sys_eacces", "Zugriff verweigert", "Permission denied"},
    {"sys_eperm", "Vorgang nicht erlaubt", "Operation not permitted"},
    {"sys_eisdir", "ist ein Ordner", "Is a directory"},
    {"sys_enotdir", "ist kein Ordner", "Not a directory"},
    {"sys_eio", "Ein-/Ausgabefehler", "Input/output error"},
    {"sys_enospc", "Kein Platz mehr auf dem Datenträger", "No space left on device"},
    {"sys_erofs", "Datenträger ist schreibgeschützt", "Read-only file system"},
    {"sys_enametoolong", "Dateiname zu lang", "File name too long"},
    {"sys_eexist", "existiert bereits", "File exists"},
    {"sys_eloop", "Zu viele Ebenen symbolischer Verknüpfungen", "Too many levels of symbolic links"},
    {"sys_emfile", "Zu viele offene Dateien", "Too many open files"},
    {"sys_enomem", "Nicht genug Speicher", "Cannot allocate memory"},
    {"sys_efbig", "Datei zu groß", "File too large"},
    {"sys_ebusy", "Gerät oder Ressource belegt", "Device or resource busy"},
    {"sys_edquot", "Speicherkontingent überschritten", "Disk quota exceeded"},
    {"libraw_unbekannt", "Unbekannter Fehler", "Unspecified error"},
    {"libraw_nicht_raw", "Dateiformat nicht unterstützt oder keine RAW-Datei",
     "not a raw file, or a format not supported"},
    {"libraw_kein_bild", "Bild nicht vorhanden", "Request for nonexisting image number"},
    {"libraw_reihenfolge", "Aufruf in falscher Reihenfolge", "Out of order call of libraw function"},
    {"libraw_speicher", "Nicht genug Speicher", "Unsufficient memory"},
    {"libraw_daten", "Beschädigte Daten oder unerwartetes Dateiende", "Corrupted data or unexpected EOF"},
    {"libraw_ea", "Ein-/Ausgabefehler", "Input/output error"},
    {"libraw_zu_gross", "Bild zu groß für die Verarbeitung", "Image too big for processing"},
    {"kachel_wartet", "wartet", "waiting"},
    {"kachel_keine_vorschau", "wartet – keine Vorschau in der Datei", "waiting – no preview in the file"},
    {"kachel_laeuft", "wird konvertiert", "being converted"},
    {"kachel_konvertiert", "konvertiert → {name}", "converted → {name}"},
    {"kachel_fehlgeschlagen", "fehlgeschlagen: {grund}", "failed: {grund}"},
    {"kachel_nicht_konvertiert", "nicht konvertiert", "not converted"},
    {"tab_bilder", "Bilder", "Photos"},
    {"ergebnis_raw", "Vorschau aus dem NEF", "Preview from the NEF"},
    {"ergebnis_jpeg", "Ergebnis", "Result"},
    {"ergebnis_gainmap", "Wo die Gain Map aufhellt (orange)", "Where the gain map brightens (orange)"},
    {"ergebnis_eins", "Ergebnis in Originalgröße (1:1) – oder ins Bild klicken",
     "Result at full size (1:1) – or click into the picture"},
    {"tab_liste", "Liste", "List"},
    {"tab_protokoll", "Protokoll", "Log"},
    {"fehler_titel", "Fehlgeschlagen", "Failed"},
    {"pl_kein_raw", "{name}: übersprungen, keine NEF- oder NRW-Datei",
     "{name}: skipped, not a NEF or NRW file"},
    {"pl_ordner_unlesbar", "{name}: FEHLER - Ordner nicht lesbar ({grund})", "{name}: ERROR - folder cannot be read ({grund})"},
    {"pl_ordner_ohne_raw", "{name}: übersprungen, keine NEF/NRW-Dateien in diesem Ordner",
     "{name}: skipped, no NEF/NRW files in this folder"},
    {"zusammenfassung", "{ok} konvertiert, {f} Fehler", "{ok} converted, {f} failed"},
    {"zusammenfassung_uebersprungen", ", {u} übersprungen", ", {u} skipped"},
    {"pl_fehler", "{name}: FEHLER - {e}", "{name}: ERROR - {e}"},
    {"pl_kein_treffer", "{name}: FEHLER - keine Datei passt zu diesem Muster",
     "{name}: ERROR - no file matches this pattern"},
    {"exif_uebersprungen", "[quorvel] EXIF-Übernahme übersprungen: {e}",
     "[quorvel] EXIF copy skipped: {e}"},
    {"ausrichtung_nachgeholt",
     "[quorvel] Ausrichtung {ori} aus dem EXIF nachgeholt (LibRaw meldete keine Drehung).",
     "[quorvel] Orientation {ori} applied from EXIF (LibRaw reported no rotation)."},
    {"objektiv_korrigiert", "[quorvel] Objektivkorrektur: {objektiv} bei {f} mm – {was}",
     "[quorvel] Lens correction: {objektiv} at {f} mm – {was}"},
    {"objektiv_vignettierung", "Vignettierung", "vignetting"},
    {"objektiv_farbsaeume", "Farbsäume", "lateral colour"},
    {"objektiv_verzeichnung", "Verzeichnung", "distortion"},
    {"objektiv_unbekannt", "[quorvel] keine Objektivkorrektur: Objektiv {objektiv} unbekannt",
     "[quorvel] no lens correction: lens {objektiv} unknown"},
    {"objektiv_kamera_unbekannt",
     "[quorvel] keine Objektivkorrektur: Kamera {kamera} in den Objektivdaten unbekannt",
     "[quorvel] no lens correction: camera {kamera} unknown to the lens data"},
    {"nef_fehler", "NEF nicht lesbar ({e}).", "NEF not readable ({e})."},
    // High-efficiency NEFs: no open raw decoder reads them, the camera setting is what helps.
    {"nef_fehler_he",
     "NEF nicht lesbar ({e}). Abhilfe: in der Kamera 'Lossless compressed' (verlustfrei "
     "komprimiert) als NEF-Komprimierung wählen.",
     "NEF not readable ({e}). Fix: choose 'Lossless compressed' as the NEF compression in the "
     "camera."},
    // Failure texts of our own that stand in the {e} of nef_fehler.
    {"nef_he",
     "High-Efficiency-NEF (HE/HE*, NEFCompression {c}), das kein freier Raw-Dekoder lesen kann",
     "high-efficiency NEF (HE/HE*, NEFCompression {c}), which no open raw decoder can read"},
    {"nef_kamera_unbekannt",
     "keine Farbdaten für die Kamera {kamera}: für sie ist noch keine Farbmatrix veröffentlicht",
     "no colour data for the camera {kamera}: no colour matrix has been published for it yet"},
    {"nef_unvollstaendig", "Datei unvollständig oder beschädigt", "file incomplete or damaged"},
    {"nef_keine_datei", "keine gewöhnliche Datei (FIFO, Gerät oder Socket)",
     "not a regular file (FIFO, device or socket)"},
    {"nef_container", "Rohdaten-Struktur passt zu keinem Nikon-Rohformat ({e})",
     "raw data structure matches no Nikon raw format ({e})"},
    {"nef_kein_dekoder", "kein Dekoder", "no decoder"},
    {"nef_kein_cfa", "kein Farbfiltermuster", "no colour filter pattern"},
    {"nef_cfa_muster", "Farbfiltermuster {m} ist keine 2x2-Anordnung aus Rot, zweimal Grün und Blau",
     "colour filter pattern {m} is not a 2x2 arrangement of red, two greens and blue"},
    {"nef_kein_roh_ifd", "kein IFD beschreibt die Rohdaten", "no IFD describes the raw data"},
    {"nef_streifen_fehlen", "Streifen-Positionen oder -Längen fehlen",
     "strip offsets or byte counts missing"},
    {"nef_streifen", "Streifen {i} von {n} liegt nicht an seinem Platz in der Datei",
     "strip {i} of {n} does not lie in its place in the file"},
    {"nef_ifd_eintraege", "die Eintragszahl {n} des Roh-IFD passt nicht zu seinen Einträgen",
     "the raw IFD's entry count {n} does not fit its entries"},
    {"nef_schwarz", "Schwarzwert {s} nicht plausibel: {e}", "black level {s} not plausible: {e}"},
    {"nef_schwarz_werte", "Schwarzwert nicht plausibel: {n} von 4 Werten in der Datei lesbar",
     "black level not plausible: {n} of 4 values readable in the file"},
    {"nef_schwarz_weiss", "nicht unter dem Weißwert {w}", "not below the white level {w}"},
    {"nef_schwarz_darunter", "{p} % der Rohdaten liegen weit darunter", "{p} % of the raw data lie far below it"},
    {"nef_rauschen", "Rohdaten sind Rauschen, kein Bild: verschoben oder falsch gepackt",
     "raw data are noise, not a picture: shifted or wrongly packed"},
    {"nef_photometrisch", "PhotometricInterpretation {p} statt 32803 des Farbfiltermusters",
     "PhotometricInterpretation {p} instead of the colour filter array's 32803"},
    {"nef_strom_ende", "Rohdaten und Bildgröße passen nicht zusammen", "raw data and image size do not match"},
    {"nef_bits", "{bits} Bit je Wert", "{bits} bits per sample"},
    {"nef_bytes", "{n} Bytes Rohdaten für {b} x {h} bei {bits} Bit",
     "{n} bytes of raw data for {b} x {h} at {bits} bits"},
    {"nef_format", "unerwartetes Bildformat ({farben} Farben, {bits} Bit)",
     "unexpected image format ({farben} colours, {bits} bits)"},
    {"nef_defekt_bei", "Daten beschädigt bei {pos}", "data corrupted at {pos}"},
    {"nef_dateiende", "unerwartetes Dateiende", "unexpected end of file"},
    {"jpeg_groesse", "JPEG: Bildgröße {b}x{h} nicht kodierbar", "JPEG: picture size {b}x{h} cannot be encoded"},
    {"jpeg_puffer", "JPEG: Pixelpuffer passt nicht zur Bildgröße", "JPEG: pixel buffer does not match the picture size"},
    {"exif_zu_gross", "EXIF-Block größer als ein APP1-Segment", "EXIF block larger than an APP1 segment"},
    {"exiv2_oeffnen", "Exiv2 kann die Datei nicht öffnen", "Exiv2 cannot open the file"},
    {"exif_keine", "keine EXIF-Daten in der Datei", "no EXIF data in the file"},
    {"exif_nicht_geschrieben", "Exiv2 hat keinen EXIF-Block geschrieben", "Exiv2 wrote no EXIF block"},
    {"gainmap_groessen", "Gain Map: HDR- und SDR-Bild verschieden groß", "gain map: HDR and SDR pictures differ in size"},
    {"opencv_fehler", "OpenCV: {e}", "OpenCV: {e}"},
    {"segment_zu_gross", "Segment zu groß", "segment too large"},
    {"mpf_zu_gross", "Ultra-HDR-Datei zu groß für den MPF-Index", "Ultra HDR file too large for the MPF index"},
    {"nef_daten_defekt", "Rohdaten beschädigt ({e})", "raw data damaged ({e})"},
    // Command-line usage.
    {"cli_aufruf", "Aufruf:", "usage:"},
    // --help, one line per option.
    {"hilfe_dateien", "NEF-/NRW-Dateien oder Ordner mit solchen (leer = GUI)",
     "NEF/NRW files, or folders holding them (none = the window)"},
    {"hilfe_help", "diese Hilfe zeigen und beenden", "show this help and exit"},
    {"hilfe_ziel", "Zielordner, wird bei Bedarf angelegt (Standard: {std})",
     "target folder, created if needed (default: {std})"},
    {"hilfe_hdr",
     "brillant: Tonemapping; ultrahdr: dazu eine Gain Map für HDR-Bildschirme (NAME_uhdr.jpg); "
     "neutral: nur die Belichtung (Standard: brillant)",
     "brillant: tone mapping; ultrahdr: plus a gain map for HDR screens (NAME_uhdr.jpg); "
     "neutral: exposure only (default: brillant)"},
    {"hilfe_groesse",
     "tv: in 3840x2160 einpassen; kante: lange Kante 3840; original: entwickelte Größe; "
     "nie vergrößert (Standard: tv)",
     "tv: fit 3840x2160; kante: long edge 3840; original: the developed size; never enlarged "
     "(default: tv)"},
    {"hilfe_qualitaet", "JPEG-Qualität, {min} bis {max} (Standard: {std})",
     "JPEG quality, {min} to {max} (default: {std})"},
    {"hilfe_schaerfen", "Stärke der Schärfung, {min} (aus) bis {max} (Standard: {std})",
     "sharpening strength, {min} (off) to {max} (default: {std})"},
    {"hilfe_kein_exif", "die EXIF-Daten der Kamera nicht übernehmen (Standard: übernehmen)",
     "do not carry over the camera's EXIF data (default: carried over)"},
    {"hilfe_keine_objektivkorrektur",
     "Verzeichnung, Vignettierung und Farbsäume des Objektivs nicht korrigieren (Standard: "
     "korrigieren)",
     "do not correct the lens's distortion, vignetting and colour fringes (default: corrected)"},
    {"hilfe_ueberspringen",
     "Dateien auslassen, deren Ausgabe existiert und nicht älter ist (Standard: alle umwandeln)",
     "skip files whose output exists and is not older (default: convert all)"},
    {"hilfe_fehlerstatus",
     "Status 1, wenn eine Datei fehlschlug oder keine NEF/NRW-Datei war (Standard: 0, wenn alle "
     "bearbeitet wurden)",
     "exit status 1 when a file failed or was no NEF/NRW file (default: 0 once all were "
     "processed)"},
    {"hilfe_fenster",
     "das Fenster öffnen, mit den angegebenen Dateien gewählt (Standard: ohne Dateien das Fenster, "
     "mit Dateien umwandeln)",
     "open the window with the files given chosen (default: the window without files, converting "
     "with files)"},
    {"hilfe_version", "die Version zeigen und beenden", "show the version and exit"},
    {"hilfe_en", "englische Texte; mit --de zusammen gilt der letzte (Standard: die Sprache des Systems)",
     "English texts; with --de, the last one counts (default: the system's language)"},
    {"hilfe_de", "deutsche Texte; mit --en zusammen gilt der letzte (Standard: die Sprache des Systems)",
     "German texts; with --en, the last one counts (default: the system's language)"},
    {"hilfe_selbsttest",
     "Version, Programmordner und LibRaw-Version zeigen und in selbsttest.txt schreiben",
     "show the version, the program folder and LibRaw's version, and write them to selbsttest.txt"},
    {"man_kopf", "Benutzerbefehle", "User Commands"},
    {"man_name_titel", "BEZEICHNUNG", "NAME"},
    {"man_name", "entwickelt Nikon-Rohdateien (NEF, NRW) zu JPEGs für 4K-Bildschirme und Ultra HDR",
     "develops Nikon raw files (NEF, NRW) into JPEGs for 4K screens and Ultra HDR"},
    {"man_aufruf_titel", "ÜBERSICHT", "SYNOPSIS"},
    {"man_optionen_wort", "Optionen", "options"},
    {"man_dateien_wort", "Dateien", "files"},
    {"man_beschreibung_titel", "BESCHREIBUNG", "DESCRIPTION"},
    {"man_beschreibung",
     "Quorvel entwickelt jede angegebene NEF- oder NRW-Datei (und die eines angegebenen Ordners) zu "
     "einem JPEG für einen 4K-Bildschirm, mit den Farben der Kamera, korrigiertem Objektiv und auf "
     "Wunsch als Ultra-HDR-JPEG mit Gain Map. Jede Datei bekommt eine Zeile mit ihrem Ergebnis.",
     "Quorvel develops every NEF or NRW file given (and those of a folder given) into a JPEG for a "
     "4K screen, with the camera's colours, the lens corrected and, if asked, as an Ultra HDR JPEG "
     "with a gain map. Each file gets one line with its result."},
    {"man_beschreibung_fenster",
     "Ohne Dateien (oder mit --fenster) öffnet sich das Fenster, auf Deutsch oder Englisch.",
     "Without files (or with --fenster) the window opens, in German or English."},
    {"man_optionen_titel", "OPTIONEN", "OPTIONS"},
    {"man_standard_ziel", "NEF_4K im Bilder-Ordner des Benutzers", "NEF_4K in the user's pictures folder"},
    {"man_status_titel", "RÜCKGABEWERT", "EXIT STATUS"},
    {"man_status",
     "0, wenn alle Dateien bearbeitet wurden; 1 mit --fehlerstatus, wenn eine fehlschlug oder keine "
     "NEF/NRW-Datei war; 2 bei einem Aufruffehler.",
     "0 once all files were processed; 1 with --fehlerstatus when one failed or was no NEF/NRW file; "
     "2 for a usage error."},
    {"cli_positionen", "Dateien:", "positional arguments:"},
    {"cli_optionen", "Optionen:", "options:"},
    {"cli_fehler", "quorvel: Fehler: {e}", "quorvel: error: {e}"},
    {"cli_unbekannt", "unbekannte Argumente: {a}", "unrecognized arguments: {a}"},
    {"cli_mehrdeutig", "mehrdeutige Option {o}, möglich: {m}",
     "ambiguous option {o} could match {m}"},
    {"cli_leer", "Option {o} erwartet einen nicht leeren Wert", "option {o} expects a non-empty value"},
    {"cli_wert_fehlt", "Option {o} erwartet einen Wert", "option {o} expects a value"},
    {"cli_auswahl", "ungültige Auswahl für {o}: '{w}' (möglich: {m})",
     "invalid choice for {o}: '{w}' (choose from {m})"},
    {"cli_keine_ganzzahl", "ungültige Ganzzahl für {o}: '{w}'", "invalid integer for {o}: '{w}'"},
    {"cli_bereich", "Wert für {o} außerhalb von {min} bis {max}: '{w}'",
     "value for {o} outside {min} to {max}: '{w}'"},
    {"cli_keine_zahl", "ungültige Zahl für {o}: '{w}'", "invalid number for {o}: '{w}'"},
    {"cli_keine_anzeige",
     "Das Fenster braucht eine grafische Oberfläche, und hier ist keine. "
     "Dateien lassen sich auf der Kommandozeile konvertieren: quorvel [Optionen] DATEI.nef …",
     "The window needs a graphical desktop and none is available here. Files can be "
     "converted from the command line: quorvel [options] FILE.nef …"},
    {"fehler_speicher", "nicht genug Arbeitsspeicher", "not enough memory"},
    {"fehler_unbekannt", "unbekannter Fehler", "unknown failure"},
};

// Splits the rows into one table per language, so a lookup first picks the table and then the key.
// The transparent std::less<> lets the language be looked up by a plain character string without
// building a std::string for it. Another language would need a field in Eintrag, a line in the
// loop and more than the yes-or-no flag that now selects the table.
std::map<std::string, Texttabelle, std::less<>> katalog_bauen() {
  std::map<std::string, Texttabelle, std::less<>> t;
  for (const auto& e : KATALOG) {
    // operator[] creates the language's table with the first row; the other functions rely on "de"
    // being there. emplace leaves an existing key alone.
    t["de"].emplace(e.key, e.de);
    t["en"].emplace(e.key, e.en);
  }
  return t;
}

// Written by the window's thread, read by the worker: atomic so that the read is well defined.
std::atomic<bool> g_englisch{false};

// Returns a reference so that a lookup costs no copy. A reference into TEXTE stays good for the
// rest of the run, as nothing is inserted or removed after start-up. The reference for an unknown
// key is different: it points to a buffer that the next unknown key on the same thread overwrites.
// Callers therefore copy the text or finish with it before they look up another one.
const std::string& gespeichert(std::string_view key) {
  // The flag is read once for the whole lookup, so a change of language in the middle cannot mix
  // the two tables.
  const auto& tabelle = TEXTE.find(g_englisch.load(std::memory_order_relaxed) ? "en" : "de");
  // Used without a check, since katalog_bauen puts a German table in as long as the catalogue has
  // a row.
  const Texttabelle& de = TEXTE.find("de")->second;
  if (tabelle != TEXTE.end()) {
    if (auto it = tabelle->second.find(key); it != tabelle->second.end()) return it->second;
  }
  // Second try, for a key that the chosen table lacks. With German chosen it repeats the same
  // search and misses again.
  if (auto it = de.find(key); it != de.end()) return it->second;
  // The key came as a view whose characters may be gone after the call, so it is copied to
  // something that outlives the function. Being thread_local, the buffer is not shared between the
  // window's thread and the worker, which could otherwise overwrite each other's key.
  // T("gibt_es_nicht") returns "gibt_es_nicht".
  static thread_local std::string schluessel;
  schluessel.assign(key);
  return schluessel;
}

}  // namespace

// Built during the program's start-up, before main. KATALOG is constexpr and so already in place
// by then, but a global object in another source file must not ask for a text in its constructor:
// the order between source files is not fixed, and the map might not exist yet. Being const, it
// can be read by several threads without a lock.
const std::map<std::string, Texttabelle, std::less<>> TEXTE = katalog_bauen();

// Only the exact code "en" selects English; "EN", "en_US" and an empty code all select German. The
// change applies to lookups from then on, while strings already handed out keep their language.
// Relaxed order is enough because the flag announces no other data: both tables are complete
// before it is used.
void set_sprache(std::string_view code) {
  g_englisch.store(code == "en", std::memory_order_relaxed);
}

// Gives back one of the two codes and not what set_sprache was given: after set_sprache("fr") the
// answer is "de".
std::string sprache() { return g_englisch.load(std::memory_order_relaxed) ? "en" : "de"; }

// Returns a copy, so the result may be kept across further lookups and changes of language.
// Placeholders are left in: T("dateien_n") gives "{n} Dateien gewählt" in German, braces included.
std::string T(std::string_view key) { return gespeichert(key); }

// Tells a real text from the key that T returns in its place. The German table alone answers for
// both languages, because katalog_bauen enters each key in the two tables together. The chosen
// language plays no part.
bool text_vorhanden(std::string_view key) {
  const auto& de = TEXTE.find("de")->second;
  return de.find(key) != de.end();
}

namespace {

// German numbers: a decimal comma, no grouping (years and pixel counts stay as they are).
struct DezimalKomma : std::numpunct<char> {
  // Only reached through a format with L; plain {n} or {mb:.1f} does not ask the locale.
  char do_decimal_point() const override { return ','; }
  // An empty grouping means no separators at all: 1234.5 printed with .1Lf becomes "1234,5" and
  // not "1.234,5".
  std::string do_grouping() const override { return ""; }
};

// Picks the number style that matches the texts. Both locales it returns live until the program
// ends, so the reference may be kept. The user's system locale has no influence: English output
// has a decimal point even on a German system.
const std::locale& zahlen_locale() {
  // The locale takes ownership of the facet and deletes it with its last copy, so there is no
  // delete here. A static local is initialised once, even when two threads arrive together.
  static const std::locale deutsch(std::locale::classic(), new DezimalKomma);
  return sprache() == "de" ? deutsch : std::locale::classic();
}

}  // namespace

// Works at run time because the text depends on the key and the language, so fmt cannot check it
// during compilation; a wrong placeholder shows itself only when that text is used. The arguments
// come in a store and are matched by the catalogue's placeholder names. With mb = 12.34, the part
// {mb:.1Lf} MB gives "12,3 MB" in German, and the English {mb:.1f} MB gives "12.3 MB".
std::string _text_formatieren(std::string_view key,
                              const fmt::dynamic_format_arg_store<fmt::format_context>& werte) {
  // Holding the reference is fine here: nothing below looks up another key before the text has
  // been used.
  const std::string& text = gespeichert(key);
  try {
    // The locale is passed explicitly, so the program's global locale can stay as it is.
    return fmt::vformat(zahlen_locale(), text, werte);
  } catch (const fmt::format_error&) {
    // A placeholder without its argument, or a format that does not suit the value's type, yields
    // the text with its braces still in it. A message with a visible {name} is more use than an
    // exception from the code that reports an error. Other exceptions, such as running out of
    // memory, pass through.
    return text;
  }
}

namespace {

// The errno values a raw developer meets, each with its catalogue text.
const std::pair<int, const char*> SYSTEMTEXTE[] = {
    {ENOENT, "sys_enoent"},   {EACCES, "sys_eacces"},         {EPERM, "sys_eperm"},
    {EISDIR, "sys_eisdir"},   {ENOTDIR, "sys_enotdir"},       {EIO, "sys_eio"},
    {ENOSPC, "sys_enospc"},   {EROFS, "sys_erofs"},           {ENAMETOOLONG, "sys_enametoolong"},
    {EEXIST, "sys_eexist"},   {ELOOP, "sys_eloop"},           {EMFILE, "sys_emfile"},
    {ENOMEM, "sys_enomem"},   {EFBIG, "sys_efbig"},           {EBUSY, "sys_ebusy"},
#if defined(EDQUOT)
    {EDQUOT, "sys_edquot"},
#endif
};

}  // namespace

namespace {

// The catalogue's text for an errno value, in the run's language; nothing in English, where the
// system's own words serve, or for a value the catalogue does not know.
std::optional<std::string> katalog_systemtext(int fehlernummer) {
  // Comes first so that English skips the search; both systemtext functions then take the
  // library's message.
  if (sprache() == "en") return std::nullopt;
  // A linear search is enough for a table this short. An errno value without a row falls through
  // to the empty result, so adding one takes a row in SYSTEMTEXTE and a matching sys_ text in the
  // catalogue.
  for (const auto& [nummer, key] : SYSTEMTEXTE)
    if (nummer == fehlernummer) return T(key);
  return std::nullopt;
}

}  // namespace

// For plain errno values. In German, ENOENT gives "Datei oder Ordner nicht gefunden"; a value
// without a catalogue text gets the standard library's message, whatever language that is in.
std::string systemtext(int fehlernummer) {
  if (auto text = katalog_systemtext(fehlernummer)) return *text;
  return std::generic_category().message(fehlernummer);
}

// For codes from std::filesystem and the like, whose numbers need not be errno values. The code is
// first translated to its portable condition: on Windows, system error 3 (path not found) becomes
// the generic ENOENT and so finds the same German text as on Linux.
std::string systemtext(const std::error_code& code) {
  const std::error_condition bedingung = code.default_error_condition();
  // A code with no portable counterpart keeps its own category. Its number must not be looked up
  // then, since it could equal an unrelated errno value by chance.
  if (bedingung.category() == std::generic_category())
    if (auto text = katalog_systemtext(bedingung.value())) return *text;
  // Asks the original code and not the condition, so that the message keeps the detail of the
  // code's own category.
  return code.message();
}

// Makes control characters visible, so that text from outside, such as a file name, stays on one
// line and cannot steer a terminal. A name made of a, a line break and b comes out as the four
// characters a\nb. A backslash already in the text is not doubled, so the result is for reading
// and cannot be turned back without doubt.
std::string sichtbar(std::string_view text) {
  std::string s;
  // Enough when nothing needs escaping; otherwise the string grows by itself, as an escape takes
  // two or four characters for one.
  s.reserve(text.size());
  for (const char c : text) {
    // char may be signed, and then the bytes of an umlaut would be negative, fall below 0x20 and
    // be escaped.
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 sequences whole: "ü" (0xC3 0xBC) stays
    // "ü". 0x7F is DEL, the one ASCII control character above the printable range.
    if (u >= 0x20 && u != 0x7F) {
      s += c;
      continue;
    }
    switch (c) {
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      // Two digits with a leading zero, so that each escape has the same length: the bell, 7,
      // becomes \x07 and escape, 27, becomes \x1b. A null byte is written as \x00 and does not end
      // the text, since the view carries its length.
      default: s += fmt::format("\\x{:02x}", u);
    }
  }
  return s;
}

}  // namespace quorvel
