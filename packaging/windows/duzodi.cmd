@echo off
rem Starts the receiver of this unpacked folder without installing it:
rem ZIVOVIVI names this folder, and the result files go to the folder
rem Duzodi in your Documents, made when it is missing. The arguments are the
rem receiver's own, for instance:  duzodi.cmd -p 7778 -s
setlocal
set "ZIVOVIVI=%~dp0"
if "%ZIVOVIVI:~-1%"=="\" set "ZIVOVIVI=%ZIVOVIVI:~0,-1%"
set "DUZODI_RESULTS=%USERPROFILE%\Documents\Duzodi"
if not exist "%DUZODI_RESULTS%\" mkdir "%DUZODI_RESULTS%"
if errorlevel 1 exit /b 1
cd /d "%DUZODI_RESULTS%"
if errorlevel 1 exit /b 1
"%ZIVOVIVI%\bin\intel\win32\duzodi.exe" %*
exit /b %errorlevel%
