function test_plugin_build()
  % The plug-ins bind their own SUNDIALS, SuiteSparse and the host's BLAS at the right width,
  % also after the host has loaded its own SUNDIALS IDA library for ode15s.
  [~, y] = ode15s(@(t, y) -y, [0 1], 1);
  check_close(y(end), exp(-1), 1e-2, 'ode15s runs');
  maps = fileread('/proc/self/maps');
  check_true(~isempty(strfind(maps, 'libsundials_ida')), ...
             'ode15s has loaded the host''s shared SUNDIALS IDA library');

  probe = kirvo_sundials_probe();
  check_close(probe.x1, exp(-1), 1e-8, 'CVODES inside a plug-in integrates');
  check_true(~isempty(strfind(probe.self, 'kirvo_sundials_probe.mex')), ...
             'the probe knows its own file (%s)', probe.self);
  for routine = {'cvodes', 'idas', 'klu'}
    where = probe.(routine{1});
    check_true(strcmp(where, probe.self), ...
               '%s routines bind inside the plug-in, not in %s', routine{1}, where);
  end
  check_true(isempty(strfind(maps, 'libsundials_cvodes')), ...
             'no shared CVODES library was loaded into the host');

  blas = kirvo_blas_probe();
  check_true(blas.bits == 32, 'plug-ins use 32-bit BLAS integers (got %d)', blas.bits);
  check_true(blas.matches == 1, 'the host''s BLAS reads the integers the wrappers pass');

  ref = quorvan_reference();
  sol = Quorvan(ref.times, [1 1 1], [1 1 1 1], KirvoOptions(), [], [], [], []);
  check_true(sol.status == 0, 'Quorvan runs after ode15s (status %d)', sol.status);
  check_close(sol.y, ref.y{1}, 1e-5, 'Quorvan after ode15s: y');
end
