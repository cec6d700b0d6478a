<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>DUZODI</name>
    <message>
        <source>Trace Receiver</source>
        <comment>This is the tool name</comment>
        <translation>Récepteur de traces</translation>
    </message>
    <message>
        <source>Testing Tool</source>
        <comment>This is a tool name</comment>
        <translation>Outil de test</translation>
    </message>
    <message>
        <source>Option &apos;%1&apos; argument must be a decimal number (got &apos;%2&apos;)</source>
        <comment>%1 is an option name</comment>
        <translation>L&apos;argument de l&apos;option &apos;%1&apos; doit être un nombre décimal (reçu &apos;%2&apos;)</translation>
    </message>
    <message>
        <source>No argument to &apos;%1&apos; option</source>
        <comment>%1 is an option name</comment>
        <translation>Aucun argument pour l&apos;option &apos;%1&apos;</translation>
    </message>
    <message>
        <source>&apos;%1&apos; option used more than once</source>
        <comment>%1 is an option name</comment>
        <translation>Option &apos;%1&apos; utilisée plus d&apos;une fois</translation>
    </message>
    <message>
        <source>Failed to bind to port %1</source>
        <comment>%1 is a port number</comment>
        <translation>Impossible d&apos;écouter sur le port %1</translation>
    </message>
    <message>
        <source>cannot find file &apos;%1&apos;</source>
        <comment>%1 is a file name</comment>
        <translation>fichier &apos;%1&apos; introuvable</translation>
    </message>
    <message>
        <source>cannot convert pixmap from image</source>
        <comment>Fatal Error messae</comment>
        <translation>impossible de convertir l&apos;image en pixmap</translation>
    </message>
    <message>
        <source>%1 - %2 
Receives execution traces on a socket port (default is 7777).
Traces are delimited by one byte (default is 94 that is ASCII ^).

Usage: duzodi [options] [files]
  where options are:
      -p|--port &lt;decimal-port-number&gt;: default is 7777
      -d|--delimiter &lt;decimal-value-of-delimiter-byte&gt;: default is 94 (ASCII ^)
      -o|--oneshot: to exit when first client closes
      -h|--help: this help
      -s|--status [&lt;status-file&gt;]: to write the status file when the connection closes, default file is duzodi.log
  and files are dynamic files where traces are to be split
  defaults file names are:
</source>
        <comment>First part of Usage;; %1 is the Product Name; %2 the Tool Name</comment>
        <translation>%1 - %2 
Reçoit des traces d&apos;exécution sur un port TCP (7777 par défaut).
Les traces sont délimitées par un octet (94 par défaut, soit le caractère ASCII ^).

Utilisation : duzodi [options] [fichiers]
  où les options sont :
      -p|--port &lt;numéro-de-port&gt; : 7777 par défaut
      -d|--delimiter &lt;octet-délimiteur-en-décimal&gt; : 94 par défaut (ASCII ^)
      -o|--oneshot : quitter après la déconnexion du premier client
      -h|--help : afficher cette aide
      -s|--status [&lt;fichier-d&apos;état&gt;] : écrire le fichier d&apos;état à chaque fin de connexion, duzodi.log par défaut
  et les fichiers sont les fichiers de résultats entre lesquels les traces sont réparties ;
  noms des fichiers par défaut :
</translation>
    </message>
    <message>
        <source>      %1 for %2 datas
</source>
        <comment>%1 is a file name, %2 a tool name</comment>
        <translation>      %1 : données de type « %2 »
</translation>
    </message>
    <message>
        <source>
Examples:
&gt; duzodi
&gt; duzodi --port 7778 --delimiter 95 -o c:\temp\coverage.tio c:\temp\trace.tdf c:\temp\results.spt
</source>
        <comment>Second Part of Usage;;</comment>
        <translation>
Exemples :
&gt; duzodi
&gt; duzodi --port 7778 --delimiter 95 -o c:\temp\coverage.tio c:\temp\trace.tdf c:\temp\results.spt
</translation>
    </message>
    <message>
        <source>%1 - %2 
Some lines have not been recognized during the split.
File %3 contains lines to split when duzodi ends.

</source>
        <translation>%1 - %2 
Certaines lignes n&apos;ont pas été reconnues pendant le découpage.
Le fichier %3 contient les lignes qui seront découpées à la fin de duzodi.

</translation>
    </message>
    <message>
        <source>Ready on port %1 [ASCII %2 is delimiter]</source>
        <comment>%1 is the port number; %2 the ascii value of delimiter character</comment>
        <translation>Prêt sur le port %1 [délimiteur : ASCII %2]</translation>
    </message>
    <message>
        <source>Connected</source>
        <comment>Message during connection process</comment>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Option &apos;%1&apos; argument must be a file name (got &apos;&apos;)</source>
        <comment>%1 is an option name</comment>
        <translation>L&apos;argument de l&apos;option &apos;%1&apos; doit être un nom de fichier (reçu &apos;&apos;)</translation>
    </message>
    <message>
        <source>Cannot write the port file &apos;%1&apos;: %2</source>
        <comment>%1 is a file name; %2 the reason</comment>
        <translation>Impossible d&apos;écrire le fichier de port &apos;%1&apos; : %2</translation>
    </message>
    <message>
        <source>it exists and is not a regular file</source>
        <comment>The reason why a port file is not written</comment>
        <translation>il existe et n&apos;est pas un fichier ordinaire</translation>
    </message>
    <message>
        <source>duzodi: &apos;%1&apos; ignored: it is neither an option nor a result file name (.rio .tpf .tqf .tio .tdf .spt)</source>
        <comment>%1 is a word of the command line</comment>
        <translation>duzodi : &apos;%1&apos; ignoré : ce n&apos;est ni une option ni un nom de fichier de résultats (.rio .tpf .tqf .tio .tdf .spt)</translation>
    </message>
    <message>
        <source>duzodi: incomplete trace: %1</source>
        <comment>%1 lists what was lost, parts separated by semicolons</comment>
        <translation>duzodi : trace incomplète : %1</translation>
    </message>
    <message>
        <source>lines lost: %1 (%2)</source>
        <comment>%1 is the number of lines; %2 lists the files, each with its lost lines</comment>
        <translation>lignes perdues : %1 (%2)</translation>
    </message>
    <message>
        <source>%1 in &apos;%2&apos;</source>
        <comment>%1 is a number of lines; %2 a file name</comment>
        <translation>%1 dans &apos;%2&apos;</translation>
    </message>
    <message>
        <source>status records not written: %1 to &apos;%2&apos;</source>
        <comment>%1 is a number of records; %2 a file name</comment>
        <translation>rapports d&apos;état non écrits : %1 dans &apos;%2&apos;</translation>
    </message>
    <message>
        <source>Option &apos;%1&apos; argument must be an IPv4 or IPv6 address (got &apos;%2&apos;)</source>
        <comment>%1 is an option name</comment>
        <translation>L&apos;argument de l&apos;option &apos;%1&apos; doit être une adresse IPv4 ou IPv6 (reçu &apos;%2&apos;)</translation>
    </message>
    <message>
        <source>Out of range: a port is a number from 0 to 65535</source>
        <comment>Why a port cannot be bound</comment>
        <translation>Hors limites : un port est un nombre de 0 à 65535</translation>
    </message>
    <message>
        <source>Address in use: another program listens on this port</source>
        <comment>Why a port cannot be bound</comment>
        <translation>Adresse déjà utilisée : un autre programme écoute sur ce port</translation>
    </message>
    <message>
        <source>Permission denied: a port below 1024 needs administrator rights</source>
        <comment>Why a port cannot be bound</comment>
        <translation>Permission refusée : un port inférieur à 1024 demande les droits d&apos;administrateur</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <comment>Why a port cannot be bound</comment>
        <translation>Permission refusée</translation>
    </message>
    <message>
        <source>Address not available: %1 is no address of this machine</source>
        <comment>Why a port cannot be bound; %1 is an IP address</comment>
        <translation>Adresse non disponible : %1 n&apos;est pas une adresse de cette machine</translation>
    </message>
    <message>
        <source>ASCII %1 (%2)</source>
        <comment>How a printable delimiter is named: %1 is the character, %2 its decimal value</comment>
        <translation>ASCII %1 (%2)</translation>
    </message>
    <message>
        <source>byte %1</source>
        <comment>How a delimiter that is no printable character is named: %1 is its decimal value</comment>
        <translation>octet %1</translation>
    </message>
    <message>
        <source>duzodi: cannot write result file &apos;%1&apos;: %2</source>
        <comment>%1 is a file name; %2 the system&apos;s reason</comment>
        <translation>duzodi : impossible d&apos;écrire le fichier de résultats &apos;%1&apos; : %2</translation>
    </message>
    <message>
        <source>duzodi: cannot write status file &apos;%1&apos;: %2</source>
        <comment>%1 is a file name; %2 the system&apos;s reason</comment>
        <translation>duzodi : impossible d&apos;écrire le fichier d&apos;état &apos;%1&apos; : %2</translation>
    </message>
    <message>
        <source>duzodi: a long line for result file &apos;%1&apos; is dropped: it cannot be spooled</source>
        <comment>A line too long to be held in memory goes to a temporary file first; %1 is a file name</comment>
        <translation>duzodi : une longue ligne pour le fichier de résultats &apos;%1&apos; est abandonnée : elle ne peut pas être mise de côté dans un fichier temporaire</translation>
    </message>
    <message>
        <source>duzodi: a long line for result file &apos;%1&apos; is dropped: it cannot be spooled: %2</source>
        <comment>A line too long to be held in memory goes to a temporary file first; %1 is a file name; %2 the system&apos;s reason</comment>
        <translation>duzodi : une longue ligne pour le fichier de résultats &apos;%1&apos; est abandonnée : elle ne peut pas être mise de côté dans un fichier temporaire : %2</translation>
    </message>
    <message>
        <source>duzodi: a long line for result file &apos;%1&apos; is dropped: its connection ended before its line feed</source>
        <comment>%1 is a file name</comment>
        <translation>duzodi : une longue ligne pour le fichier de résultats &apos;%1&apos; est abandonnée : sa connexion s&apos;est terminée avant son saut de ligne</translation>
    </message>
    <message>
        <source>duzodi: a long line for result file &apos;%1&apos; is dropped: its connection ended before its line feed: %2</source>
        <comment>%1 is a file name; %2 the system&apos;s reason</comment>
        <translation>duzodi : une longue ligne pour le fichier de résultats &apos;%1&apos; est abandonnée : sa connexion s&apos;est terminée avant son saut de ligne : %2</translation>
    </message>
    <message>
        <source>duzodi: a client ended inside a line without its line feed, which was dropped; blocks begin and end with the delimiter, %1</source>
        <comment>Said when a connection ends; %1 names the delimiter byte, as &quot;ASCII ^ (94)&quot; or &quot;byte 10&quot;</comment>
        <translation>duzodi : un client s&apos;est arrêté au milieu d&apos;une ligne sans son saut de ligne, ligne abandonnée ; les blocs commencent et finissent par le délimiteur, %1</translation>
    </message>
    <message>
        <source>duzodi: a client sent %1 byte outside any block, which was ignored; blocks begin and end with the delimiter, %2</source>
        <comment>Said when a connection ends; %1 is 1; %2 names the delimiter byte, as &quot;ASCII ^ (94)&quot; or &quot;byte 10&quot;</comment>
        <translation>duzodi : un client a envoyé %1 octet hors de tout bloc, octet ignoré ; les blocs commencent et finissent par le délimiteur, %2</translation>
    </message>
    <message>
        <source>duzodi: a client sent %1 bytes outside any block, which were ignored; blocks begin and end with the delimiter, %2</source>
        <comment>Said when a connection ends; %1 is a number of bytes, 2 or more; %2 names the delimiter byte, as &quot;ASCII ^ (94)&quot; or &quot;byte 10&quot;</comment>
        <translation>duzodi : un client a envoyé %1 octets hors de tout bloc, octets ignorés ; les blocs commencent et finissent par le délimiteur, %2</translation>
    </message>
    <message>
        <source>duzodi: a client sent %1 byte outside any block, which was ignored, and ended inside a line without its line feed, which was dropped; blocks begin and end with the delimiter, %2</source>
        <comment>Said when a connection ends; %1 is 1; %2 names the delimiter byte, as &quot;ASCII ^ (94)&quot; or &quot;byte 10&quot;</comment>
        <translation>duzodi : un client a envoyé %1 octet hors de tout bloc, octet ignoré, et s&apos;est arrêté au milieu d&apos;une ligne sans son saut de ligne, ligne abandonnée ; les blocs commencent et finissent par le délimiteur, %2</translation>
    </message>
    <message>
        <source>duzodi: a client sent %1 bytes outside any block, which were ignored, and ended inside a line without its line feed, which was dropped; blocks begin and end with the delimiter, %2</source>
        <comment>Said when a connection ends; %1 is a number of bytes, 2 or more; %2 names the delimiter byte, as &quot;ASCII ^ (94)&quot; or &quot;byte 10&quot;</comment>
        <translation>duzodi : un client a envoyé %1 octets hors de tout bloc, octets ignorés, et s&apos;est arrêté au milieu d&apos;une ligne sans son saut de ligne, ligne abandonnée ; les blocs commencent et finissent par le délimiteur, %2</translation>
    </message>
    <message>
        <source>duzodi: result file &apos;%1&apos; did not end with a line feed: one is added before this run&apos;s lines</source>
        <comment>At a run&apos;s first open of a result file; %1 is a file name</comment>
        <translation>duzodi : le fichier de résultats &apos;%1&apos; ne finissait pas par un saut de ligne : un saut de ligne est ajouté avant les lignes de cette exécution</translation>
    </message>
    <message>
        <source>duzodi: result file &apos;%1&apos; ends inside a line, and no line feed can be added: %2</source>
        <comment>At a run&apos;s first open of a result file; %1 is a file name; %2 the system&apos;s reason</comment>
        <translation>duzodi : le fichier de résultats &apos;%1&apos; finit au milieu d&apos;une ligne, et aucun saut de ligne ne peut être ajouté : %2</translation>
    </message>
    <message>
        <source>duzodi: a client is disconnected: %1</source>
        <comment>The receiver failed while taking a client&apos;s bytes; %1 says how</comment>
        <translation>duzodi : un client est déconnecté : %1</translation>
    </message>
    <message>
        <source>duzodi: an internal error was caught and the receiver goes on</source>
        <comment>A failure inside the receiver that ended nothing</comment>
        <translation>duzodi : une erreur interne a été interceptée et le récepteur continue</translation>
    </message>
    <message>
        <source>duzodi: an internal error was caught and the receiver goes on: %1</source>
        <comment>A failure inside the receiver that ended nothing; %1 says what it was</comment>
        <translation>duzodi : une erreur interne a été interceptée et le récepteur continue : %1</translation>
    </message>
    <message>
        <source>duzodi: out of memory, a client is disconnected</source>
        <comment>Said when memory for a client&apos;s bytes runs out</comment>
        <translation>duzodi : mémoire épuisée, un client est déconnecté</translation>
    </message>
    <message>
        <source>
More options:
      -V|--version: the name and version, then exit status 0
      --port-file &lt;file&gt;: write the port number and a line feed to &lt;file&gt; once listening
      --listen &lt;address&gt;: listen on this IPv4 or IPv6 address alone, default is every local address
      --quiet: no progress line and no summary on standard error
Exit status 3: a run that lost lines or status records (summary on standard error).
</source>
        <comment>Options beyond the usage above; the option names and &lt;file&gt; stay as they are</comment>
        <translation>
Autres options :
      -V|--version : le nom et la version, puis code de sortie 0
      --port-file &lt;file&gt; : écrit le numéro de port et un saut de ligne dans &lt;file&gt; dès l&apos;écoute
      --listen &lt;address&gt; : écoute sur cette seule adresse IPv4 ou IPv6, par défaut sur toutes les adresses locales
      --quiet : ni ligne de progression ni résumé sur la sortie d&apos;erreur
Code de sortie 3 : une exécution qui a perdu des lignes ou des rapports d&apos;état (résumé sur la sortie d&apos;erreur).
</translation>
    </message>
    <message>
        <source>Address in use: a connection of another program holds this port</source>
        <comment>Why a port cannot be bound: no program listens on it, but a connection uses it as its own port</comment>
        <translation>Adresse occupée : une connexion d&apos;un autre programme utilise ce port</translation>
    </message>
    <message>
        <source>%1 %2</source>
        <comment>%1 is a file name; %2 the lines written into it</comment>
        <translation>%1 %2</translation>
    </message>
    <message>
        <source>clients: %1; lines: %2; %3 MB/s</source>
        <comment>The live status line; %1 is a number of clients; %2 lists files with their lines, or 0; %3 a rate in megabytes a second</comment>
        <translation>clients : %1 ; lignes : %2 ; %3 Mo/s</translation>
    </message>
    <message>
        <source>duzodi: run summary: lines written: %1%2; lines lost: %3; bytes: %4; duration: %5 s</source>
        <comment>%1 is a number of lines; %2 lists files with their lines in brackets, or is empty; %3 a number of lines; %4 of bytes; %5 of seconds</comment>
        <translation>duzodi : résumé de l&apos;exécution : lignes écrites : %1%2 ; lignes perdues : %3 ; octets : %4 ; durée : %5 s</translation>
    </message>
    <message>
        <source>duzodi: ended by %1: lines written: %2</source>
        <comment>%1 is a signal name (SIGTERM); %2 the lines written since the start</comment>
        <translation>duzodi : arrêté par %1 : lignes écrites : %2</translation>
    </message>
    <message>
        <source>clients connected: %1; lines written: %2</source>
        <comment>The service&apos;s status line; %1 is a number of clients; %2 of lines</comment>
        <translation>clients connectés : %1 ; lignes écrites : %2</translation>
    </message>
    <message>
        <source>%1
lines written: %2</source>
        <comment>A row&apos;s tooltip; %1 is a file name; %2 a number of lines</comment>
        <translation>%1
lignes écrites : %2</translation>
    </message>
    <message>
        <source>duzodi: %1 more messages were dropped: standard error took no output</source>
        <comment>Said on standard error once it takes output again; %1 is a number of messages</comment>
        <translation>duzodi : %1 messages de plus ont été abandonnés : la sortie d&apos;erreur standard ne prenait rien</translation>
    </message>
</context>
</TS>
