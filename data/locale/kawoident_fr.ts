<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>KAWOIdent</name>
    <message>
        <source>Kalpa</source>
        <translation>Kalpa</translation>
    </message>
    <message>
        <source>Corvane KalpaWorks</source>
        <translation>Corvane KalpaWorks</translation>
    </message>
    <message>
        <source>Memory Profiling</source>
        <translation>Profilage mémoire</translation>
    </message>
    <message>
        <source>Performance Profiling</source>
        <translation>Profilage des temps</translation>
    </message>
    <message>
        <source>Code Coverage</source>
        <translation>Couverture de code</translation>
    </message>
    <message>
        <source>Runtime Tracing</source>
        <translation>Traçage d&apos;exécution</translation>
    </message>
</context>
</TS>
