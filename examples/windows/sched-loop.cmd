@echo off
rem Starts the scheduler every minute and acts on its exit codes: a '?N'
rem entry ends the run with N, so the schedule can ask this loop for what a
rem scheduled command cannot do itself (rotate the log the scheduler holds
rem open, stop the loop, start it afresh).
rem Usage: sched-loop.cmd [DIR]   (DIR holds sched.exe and events.shd; by
rem default the directory of this file)
setlocal
set "dir=%~1"
if "%dir%"=="" set "dir=%~dp0."
rem As installed, this file lies in doc\examples of the scheduler directory
rem (a DIR given is taken as it is, sched.exe or not).
if "%~1"=="" if not exist "%dir%\sched.exe" set "dir=%~dp0..\.."
:loop
"%dir%\sched.exe" sched.log
set code=%errorlevel%
if %code%==0 (
  rem nothing more is due
  call :pause
  goto loop
)
if %code%==1 (
  rem ?1: rotate the log
  if exist "%dir%\sched.log" move /y "%dir%\sched.log" "%dir%\sched.log.1" >nul
  goto loop
)
rem ?2: stop the loop
if %code%==2 exit /b 0
rem ?3: start this loop afresh (a new copy of this file is read)
if %code%==3 "%~f0" %*
if %code%==255 (
  echo sched-loop.cmd: sched failed with 255 ^(its message is above^) 1>&2
  call :pause
  goto loop
)
rem Any other code (9009: no sched.exe) pauses too, so the loop never spins.
>&2 echo sched-loop.cmd: no action for exit code %code%
call :pause
goto loop

rem A minute: timeout refuses to wait when its input is not a console, and
rem some systems (wine) have none, so ping's one-second intervals then.
:pause
timeout /t 60 /nobreak >nul 2>&1 || ping -n 61 127.0.0.1 >nul
exit /b 0
