function test_unload()
  % "clear <plug-in>; clear mex" unloads every plug-in: nothing of its file stays mapped into
  % the process, and the plug-in loaded again gives the results of its first load, bit for bit.
  ref = quorvan_reference();
  t = ref.times;
  nt = numel(t);
  d = KirvoData();
  d.Y = ref.y{1}; d.Sigma_Y = ones(nt, 1); d.Z = zeros(10, 0); d.Sigma_Z = zeros(10, 0);
  fwd = KirvoOptions(); fwd.sensi = 1;
  adj = fwd; adj.sensi_meth = 2;
  steady = KirvoOptions(); steady.sensi = 1; steady.newton_maxsteps = 40;
  plugins = {'Quorvan', 'Quorvan_logp', 'Quorvan_o2', 'Quorvan_logp_o2'};
  for i = 1:numel(plugins)
    name = plugins{i};
    % forward and adjoint runs leave the most behind: blocks kept for the integrators' clones
    first = runs(name, t, fwd, adj, steady, d);
    check_true(mappings(name) > 0, '%s: not mapped while loaded', name);
    clear(name);
    clear('mex');
    check_true(mappings(name) == 0, '%s: %d mappings left after clear mex', name, mappings(name));
    second = runs(name, t, fwd, adj, steady, d);
    check_true(mappings(name) > 0, '%s: not mapped when loaded again', name);
    check_true(isequaln(first, second), '%s: results differ after loading it again', name);
    clear(name);
    clear('mex');
  end
end

function r = runs(name, t, fwd, adj, steady, d)
  % called by name: a function handle would hold on to the plug-in
  r = {feval(name, t, [1 1 1], [1 1 1 1], fwd, [], [], [], d), ...
       feval(name, t, [1 1 1], [1 1 1 1], adj, [], [], [], d), ...
       feval(name, [0; 2; Inf], [1 1 1], [1 1 1 1], steady, [], [], [])};
  for i = 1:numel(r)
    check_true(r{i}.status == 0, '%s: run %d has status %d', name, i, r{i}.status);
    % wall-clock time, the one field that may differ
    r{i}.diagnosis = rmfield(r{i}.diagnosis, 'newton_time');
  end
end

function n = mappings(name)
  maps = strsplit(fileread('/proc/self/maps'), "\n");
  n = sum(~cellfun(@isempty, regexp(maps, ['/' name '\.mex$'], 'once')));
end
